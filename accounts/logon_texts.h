// The texts of logon and session start that the caller and the manager see, byte for byte, in
// one place: note titles and texts, reports, and the names the cells ask the factory for.
#pragma once

#include <string_view>

namespace tess::logon_text {

// Notes (title, text).
inline constexpr std::string_view kAutoTitle = "AutoLogon";
inline constexpr std::string_view kAutoNotFound = "Account not found.";
inline constexpr std::string_view kAutoWrongPass = "Your password was incorrect.";
inline constexpr std::string_view kPlateTitle = "Sorry...";
inline constexpr std::string_view kPlateWrongPass =
    "Your password was incorrect, please try again.";
inline constexpr std::string_view kExpiredTitle = "Security";
// Too many wrong passwords for an account, over several calls: it refuses logon for a while.
inline constexpr std::string_view kHeldTitle = "Security";
inline constexpr std::string_view kHeldText =
    "Logon to this account is held for a while after too many wrong passwords. Please try "
    "again later.";
inline constexpr std::string_view kExpiredBefore = "Your account has expired. You now have level ";
inline constexpr std::string_view kExpiredAfter = " access.";
// The user base cannot be used (missing, unreadable, read-only or not a user base).
inline constexpr std::string_view kUnavailableTitle = "Sorry...";
inline constexpr std::string_view kUnavailableText =
    "Logon is not possible just now. Please call again later.";
inline constexpr std::string_view kUnavailableReport = "Logon not possible: ";  // 2, + why

// Reports to the manager: kind 3 (status) and kind 2 (log line).
inline constexpr std::string_view kLoggingOn = "User is Logging On";              // 3
inline constexpr std::string_view kLogonStarted = "User Logon Started";           // 2
inline constexpr std::string_view kAutoInitiated = "Auto Logon Initiated";        // 2
inline constexpr std::string_view kLogonCancelled = "User Logon Cancelled";       // 2
inline constexpr std::string_view kLoggedOnAs = "User Logged on as ";             // 2, + "name"
inline constexpr std::string_view kNewUserLoggedOnAs = "New User Logged on as ";  // 2
// The call ends after too many wrong passwords; the report names the caller, never the
// password.
inline constexpr std::string_view kTooManyTries = "Too Many Wrong Passwords for ";  // 2

// The window title of a new user's welcome text.
inline constexpr std::string_view kWelcomeTitle = "Welcome...";

// The logon template and its window title.
inline constexpr std::string_view kLogonPlate = "LOGON";
inline constexpr std::string_view kLogonWindowTitle = "Logon";

// Cell types asked for during logon and session start.
inline constexpr std::string_view kNewUserType = "NEWUSER_PLATE";
inline constexpr std::string_view kTransManType = "TRANSMAN";
inline constexpr std::string_view kChatMonType = "CHATMON";
inline constexpr std::string_view kBullReadType = "BULL_READ";

}  // namespace tess::logon_text
