// The command vocabulary: every value of CMD= that the host sends to the client program,
// receives from it, or passes between its own cells, and the keys shared by many commands.
//
// Names are kCmd + the command in mixed case ("DISPLAY_OKNOTE" is kCmdDisplayOkNote); keys are
// kKey + the key ("CMDLINE=(" is kKeyCmdLine). A parenthesised key keeps its "(", as ExtractToken
// and LineBuilder::Text want it. A name used in more than one direction is defined once, where it
// first appears, and listed by comment where it appears again.
//
// The cell that owns a command is authoritative for its keys and effect; the shared window
// commands are built in link/window_cmds.h.
#pragma once

#include <string_view>

namespace tess {

// --- Keys shared by many commands -------------------------------------------------------------

inline constexpr std::string_view kKeyCmd = "CMD=";      // the command name
inline constexpr std::string_view kKeyDest = "DEST=";    // the client window a "*" line acts on
inline constexpr std::string_view kKeyRoute = "ROUTE=";  // the host cell to receive the answer
inline constexpr std::string_view kKeyData = "DATA=";    // the main argument
inline constexpr std::string_view kKeyExtra = "EXTRA=";  // a second argument
inline constexpr std::string_view kKeyReply = "REPLY=";  // the message answered, or "COMMENT"
inline constexpr std::string_view kKeyCmdLine = "CMDLINE=(";  // title "," text of a note
inline constexpr std::string_view kKeyTitle = "TITLE=(";
inline constexpr std::string_view kKeyName = "NAME=(";
inline constexpr std::string_view kKeyFrom = "FROM=(";      // sender of a chat invitation
inline constexpr std::string_view kKeyText = "TEXT=(";      // text of a chat invitation
inline constexpr std::string_view kKeySearch = "SEARCH=(";  // search criteria of a list
inline constexpr std::string_view kKeyXY = "XY=(";          // a position in a folder: "x,y"
inline constexpr std::string_view kKeyChannel = "CHANNEL=";
inline constexpr std::string_view kKeySeq = "SEQ=";            // turn in a numbered stream
inline constexpr std::string_view kKeyPend = "PEND=";          // name,size of data that comes first
inline constexpr std::string_view kKeyPendData = "PENDDATA=";  // size of DATA= + ".RES"

// Extensions of the data files named in PEND=: resource packets and data packets.
inline constexpr std::string_view kResExt = ".RES";
inline constexpr std::string_view kDatExt = ".DAT";

// --- Window commands, host to client ----------------------------------------------------------

inline constexpr std::string_view kCmdDisplayOkNote = "DISPLAY_OKNOTE";    // a note, fresh DEST=
inline constexpr std::string_view kCmdDisplayYesNo = "DISPLAY_YESNO";      // a question, ROUTE=
inline constexpr std::string_view kCmdDisplayShowPlt = "DISPLAY_SHOWPLT";  // a template form
inline constexpr std::string_view kCmdSetTitle = "SETTITLE";
inline constexpr std::string_view kCmdSetVars = "SETVARS";  // variable assignments, data file
inline constexpr std::string_view kCmdAppsDispose = "APPS_DISPOSE";
inline constexpr std::string_view kCmdAppsDisposeAll = "APPS_DISPOSEALL";
inline constexpr std::string_view kCmdAppsMakeTop = "APPS_MAKETOP";
inline constexpr std::string_view kCmdSystemHalt = "SYSTEM_HALT";  // also a host command
inline constexpr std::string_view kCmdAccessFilt = "ACCESS_FILT";
inline constexpr std::string_view kCmdDisplayDes = "DISPLAY_DES";
inline constexpr std::string_view kCmdOpenMenu = "OPENMENU";
inline constexpr std::string_view kCmdOpenListMenu = "OPENLISTMENU";
inline constexpr std::string_view kCmdOpenTreeMenu = "OPENTREEMENU";
inline constexpr std::string_view kCmdOpenButtonMenu = "OPENBUTTONMENU";
inline constexpr std::string_view kCmdDisplayPullDown = "DISPLAY_PULLDOWN";  // ".DAT" data
inline constexpr std::string_view kCmdDisplayShowMenu = "DISPLAY_SHOWMENU";
inline constexpr std::string_view kCmdDisplayShowList = "DISPLAY_SHOWLIST";
inline constexpr std::string_view kCmdDisplayGrowList = "DISPLAY_GROWLIST";
inline constexpr std::string_view kCmdData = "DATA";  // rows for a list window
inline constexpr std::string_view kCmdDisplayTree = "DISPLAY_TREE";

// --- Answers and events, client to host, shared by many cells ---------------------------------

inline constexpr std::string_view kCmdClosed = "CLOSED";     // the caller closed the window
inline constexpr std::string_view kCmdClose = "CLOSE";       // the same, from a list window
inline constexpr std::string_view kCmdPlateOk = "PLATE_OK";  // DATA= answers, EXTRA= the form
inline constexpr std::string_view kCmdPlateCancel = "PLATE_CANCEL";
inline constexpr std::string_view kCmdQuestionYes = "QUESTION_YES";
inline constexpr std::string_view kCmdQuestionNo = "QUESTION_NO";
inline constexpr std::string_view kCmdDoubleClick = "DOUBLE_CLICK";
inline constexpr std::string_view kCmdSetPage = "SETPAGE";

// --- Host commands, to "@HOST" (and kCmdSystemHalt) -------------------------------------------

inline constexpr std::string_view kCmdSysTree = "SYS_TREE";
inline constexpr std::string_view kCmdFolder = "FOLDER";  // DATA= a plain folder name
inline constexpr std::string_view kCmdUserPref = "USER_PREF";
inline constexpr std::string_view kCmdRecvQueue = "RECV_QUEUE";
inline constexpr std::string_view kCmdComment = "COMMENT";  // also a REPLY= value
inline constexpr std::string_view kCmdMsgList = "MSGLIST";
inline constexpr std::string_view kCmdFileList = "FILELIST";
inline constexpr std::string_view kCmdWhosOn = "WHOSON";
inline constexpr std::string_view kCmdWhoCalled = "WHOCALLED";
inline constexpr std::string_view kCmdBulletin = "BULLETIN";
inline constexpr std::string_view kCmdTemplate = "TEMPLATE";
inline constexpr std::string_view kCmdMailbox = "MAILBOX";
inline constexpr std::string_view kCmdExtDll = "EXT_DLL";
inline constexpr std::string_view kCmdNameServer = "NAMESERVER";

// --- Commands of single kinds of cell, host to client -----------------------------------------

// Session start.
inline constexpr std::string_view kCmdTermInit = "TERMINIT";
inline constexpr std::string_view kCmdInitSession = "INITSESSION";
inline constexpr std::string_view kCmdDecomp = "DECOMP";
inline constexpr std::string_view kCmdUnpack = "UNPACK";
// Transfers and preview.
inline constexpr std::string_view kCmdHostSend = "HOST_SEND";
inline constexpr std::string_view kCmdRecvRes = "RECV_RES";
inline constexpr std::string_view kCmdHostReceive = "HOST_RECEIVE";
inline constexpr std::string_view kCmdNewBlock = "NEWBLOCK";    // both directions
inline constexpr std::string_view kCmdLastBlock = "LASTBLOCK";  // both directions
inline constexpr std::string_view kCmdNetFile = "NETFILE";      // both directions
inline constexpr std::string_view kCmdPrevReceive = "PREV_RECEIVE";
inline constexpr std::string_view kCmdNewData = "NEWDATA";
// Extensions.
inline constexpr std::string_view kCmdFileManInt = "FILEMANINT";
// Message reader and writer, bulletins.
inline constexpr std::string_view kCmdMsgReader = "MSGREADER";
inline constexpr std::string_view kCmdNewRes = "NEWRES";
inline constexpr std::string_view kCmdMsgText = "MSGTEXT";  // both directions
inline constexpr std::string_view kCmdMsgWriter = "MSGWRITER";
inline constexpr std::string_view kCmdSendMsg = "SENDMSG";
inline constexpr std::string_view kCmdBullRead = "BULL_READ";
// Message lists.
inline constexpr std::string_view kCmdSetIcon = "SETICON";
inline constexpr std::string_view kCmdSetSelect = "SETSELECT";
// Chat.
inline constexpr std::string_view kCmdChatBox = "CHAT_BOX";
inline constexpr std::string_view kCmdChatYesNo = "CHAT_YESNO";
inline constexpr std::string_view kCmdChatBlock = "CHATBLOCK";  // both directions
inline constexpr std::string_view kCmdSetChannel = "SETCHANNEL";
// Folders and the system tree.
inline constexpr std::string_view kCmdAddEntry = "ADD_ENTRY";
inline constexpr std::string_view kCmdDisposeEntry = "DISPOSE_ENTRY";
inline constexpr std::string_view kCmdSetData = "SET_DATA";  // ".DAT" data
inline constexpr std::string_view kCmdChangeIcon = "CHANGE_ICON";
// Orders.
inline constexpr std::string_view kCmdListData = "LISTDATA";

// --- Commands of single kinds of cell, client to host -----------------------------------------
// Also in this direction: kCmdNewBlock, kCmdLastBlock, kCmdNetFile, kCmdChatBlock, kCmdMsgText.

// Session start.
inline constexpr std::string_view kCmdResList = "RESLIST";
inline constexpr std::string_view kCmdImg = "IMG";             // consumed, nothing acts on it
inline constexpr std::string_view kCmdSendDone = "SEND_DONE";  // also a transfer cell's outcome
inline constexpr std::string_view kCmdDone = "DONE";
inline constexpr std::string_view kCmdAutoLogon = "AUTO_LOGON";
// Transfers, extensions.
inline constexpr std::string_view kCmdComplete = "COMPLETE";
inline constexpr std::string_view kCmdStart = "START";
inline constexpr std::string_view kCmdReturnInit = "RETURNINIT";
// Chat.
inline constexpr std::string_view kCmdNewChat = "NEWCHAT";
inline constexpr std::string_view kCmdPage = "PAGE";
inline constexpr std::string_view kCmdWhoList = "WHOLIST";  // a who list to invite from
// Folders.
inline constexpr std::string_view kCmdDdMenu = "DD_MENU";
inline constexpr std::string_view kCmdSaveWinLook = "SAVE_WIN_LOOK";
inline constexpr std::string_view kCmdAdminNew = "ADMIN_NEW";
inline constexpr std::string_view kCmdAdminDel = "ADMIN_DEL";
inline constexpr std::string_view kCmdDisposeOk = "DISPOSE_OK";
inline constexpr std::string_view kCmdNewItem = "NEW_ITEM";  // also folder cell to tree cell
// Message lists, reader and writer.
inline constexpr std::string_view kCmdDelete = "DELETE";
inline constexpr std::string_view kCmdNewMsg = "NEWMSG";
inline constexpr std::string_view kCmdReplyMsg = "REPLYMSG";
inline constexpr std::string_view kCmdMsgNext = "MSGNEXT";  // also reader to its list
inline constexpr std::string_view kCmdMsgPrev = "MSGPREV";  // also reader to its list
inline constexpr std::string_view kCmdMsgHistory = "MSGHISTORY";
inline constexpr std::string_view kCmdMsgSearch = "MSGSEARCH";
inline constexpr std::string_view kCmdNameCheck = "NAMECHECK";
inline constexpr std::string_view kCmdSaveMsg = "SAVEMSG";
// File lists.
inline constexpr std::string_view kCmdWantFile = "WANTFILE";
inline constexpr std::string_view kCmdFileView = "FILEVIEW";
inline constexpr std::string_view kCmdFileSearch = "FILESEARCH";
inline constexpr std::string_view kCmdNewSearch = "NEWSEARCH";

// --- Between cells of the node (cell net, never on the link) ----------------------------------
// Also here: kCmdNewItem, kCmdMsgNext, kCmdMsgPrev, kCmdSendDone.

inline constexpr std::string_view kCmdSetRes = "SETRES";  // a new cell's start parameters
inline constexpr std::string_view kCmdNewUserClosed = "NEWUSER_CLOSED";
inline constexpr std::string_view kCmdWinOpened = "WIN_OPENED";
inline constexpr std::string_view kCmdWinClosed = "WIN_CLOSED";
inline constexpr std::string_view kCmdWinDd = "WIN_DD";
inline constexpr std::string_view kCmdInvite = "INVITE";
inline constexpr std::string_view kCmdProcList = "PROCLIST";
inline constexpr std::string_view kCmdSendCancel = "SEND_CANCEL";
inline constexpr std::string_view kCmdRecvDone = "RECV_DONE";
inline constexpr std::string_view kCmdRecvCancel = "RECV_CANCEL";

// Requests to the factory ("*") in the cell net: "N type, handle, parent" and "D handle".
inline constexpr std::string_view kReqNewCell = "N ";
inline constexpr std::string_view kReqDisposeCell = "D ";

}  // namespace tess
