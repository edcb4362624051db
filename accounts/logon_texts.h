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

// Registration and the profile.
inline constexpr std::string_view kNewUserTitle = "New User Logon";
inline constexpr std::string_view kNewUserIncomplete =
    "Please Complete the New User Information Template.";
inline constexpr std::string_view kProfileTitle = "Your Profile";
inline constexpr std::string_view kProfileIncomplete =
    "Please Complete the Profile Information Template.";
inline constexpr std::string_view kNameInUse = "The name you provided is already in use here.";
inline constexpr std::string_view kHandleInUse = "The handle you provided is already in use here.";
inline constexpr std::string_view kBadCharacters =
    "Names, handles and cities may not hold brackets or control characters.";
inline constexpr std::string_view kRegisterUnavailable =
    "Registration is not possible just now. Please call again later.";
inline constexpr std::string_view kProfileUnavailable =
    "Your profile cannot be saved just now. Please try again later.";
// The menu index has no NEWUSER design.
inline constexpr std::string_view kNoRegistration =
    "New callers cannot register on line here. Please check the name you typed.";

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

inline constexpr std::string_view kNewUserLoggingOn = "New User is Logging On";    // 3
inline constexpr std::string_view kNewUserStarted = "New User Logon Started";      // 2
inline constexpr std::string_view kNewUserCancelled = "New User Logon Cancelled";  // 2

// The window title of a new user's welcome text.
inline constexpr std::string_view kWelcomeTitle = "Welcome...";

// The logon template and its window title; the registration and profile templates.
inline constexpr std::string_view kLogonPlate = "LOGON";
inline constexpr std::string_view kNewUserPlate = "NEWUSER";
inline constexpr std::string_view kProfilePlate = "USERPREF";
inline constexpr std::string_view kLogonWindowTitle = "Logon";

// Cell types asked for during logon and session start.
inline constexpr std::string_view kNewUserType = "NEWUSER_PLATE";
inline constexpr std::string_view kUserPrefType = "USER_PREF";
inline constexpr std::string_view kTransManType = "TRANSMAN";
inline constexpr std::string_view kChatMonType = "CHATMON";
inline constexpr std::string_view kBullReadType = "BULL_READ";

}  // namespace tess::logon_text
