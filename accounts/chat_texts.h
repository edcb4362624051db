// The texts of the session monitor (CHATMON) that the caller and the manager see, byte for
// byte, in one place: the accounting and mail notes, the chat notices and answers, the reports.
// "Invatation" is spelt as callers and operators have always read it, and the page and answer
// notes keep their open parenthesis: their text runs to the end of the line.
#pragma once

#include <string_view>

namespace tess::chat_text {

// The cell type and the name the monitor registers under.
inline constexpr std::string_view kType = "CHATMON";
inline constexpr std::string_view kActiveName = "CHATMAN";

// Notes (title, text).
inline constexpr std::string_view kAccountTitle = "Account Management";
inline constexpr std::string_view kLowCredits =
    "Less than 5 minutes worth of Credits remain in your Account.";
inline constexpr std::string_view kNoCredits =
    "You have used all credits in your Account. Disconnecting.";
inline constexpr std::string_view kLowTime =
    "You have less than 5 minutes connect time remaining today.";
inline constexpr std::string_view kNoTime = "You have used all your daily time. Disconnecting.";
inline constexpr std::string_view kMailTitle = "New Mail";
inline constexpr std::string_view kNewMail = "You have New Mail in your Mail Box.";
// Without a CHATDIR (or with a chat file that cannot be opened) the chat commands get this.
inline constexpr std::string_view kChatTitle = "Chat";
inline constexpr std::string_view kNoChat = "Chat is not available on this system.";

// The heads of the unclosed notes: "CMDLINE=(Paged By " + sender + "," + text, and
// "CMDLINE=(Chat Invitation," + text.
inline constexpr std::string_view kPagedBy = "Paged By ";
inline constexpr std::string_view kInvitationTitle = "Chat Invitation";

// Chat notices: kNoticeHead + name + one of the tails + byte 1.
inline constexpr std::string_view kNoticeHead = "Chat Manager - ";
inline constexpr std::string_view kJoined = " just joined chat.";
inline constexpr std::string_view kLeft = " has left chat.";
inline constexpr char kNoticeMark = '\x01';
// Answers to an invitation: the invited caller's name + one of these.
inline constexpr std::string_view kAccepted = " has accepted your invitation.";
inline constexpr std::string_view kRefused = " does not wish to chat.";
// An invitation as the invite line builds it: the caller's name + this.
inline constexpr std::string_view kInvites = " invites you to chat. Do you Accept?";

// Reports to the manager (kind 2); the channel is 8 hexadecimal digits.
inline constexpr std::string_view kOpened = "Opened Chat (Channel #";              // digits ")"
inline constexpr std::string_view kSentInvitation = "Sent Chat Invatation to \"";  // name
inline constexpr std::string_view kSentChannel = "\" (Channel #";                  // digits ")"
inline constexpr std::string_view kAcceptedReport = "Accepted Chat Request (Channel #";
inline constexpr std::string_view kRefusedReport = "Refused Chat Request";
inline constexpr std::string_view kClosed = "Closed Chat (Channel #";

}  // namespace tess::chat_text
