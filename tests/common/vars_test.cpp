/*
 * Checks how session variables are found, converted, loaded and expanded. A name is looked up
 * first among the named fields, which read and write the user record or the folder item, and
 * otherwise in a list of numbered slots. Files of lines feed the list directly, or reach fields
 * and list through an import that takes a set of allowed names. The last tests cover the escape
 * codec, brace expansion and the builders of the lines that assign or free slots.
 */
#include "common/vars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/crc.h"
#include "tests/support/fakes.h"

namespace tess {
namespace {

using test::ConsoleCapture;

// A session's variables over a fresh record, folder item and list.
class VarsTest : public testing::Test {
 protected:
  VarsTest() : ram_(console_), vars_(user_, folder_, list_, ram_) {}

  // A RAM file holding these lines (CR LF), as the link leaves a received file.
  RamFileObj* File(std::string_view name, const std::vector<std::string>& lines) {
    // The file is registered in ram_ under its name, which is how VarImport finds it later; the
    // returned pointer serves the loaders that take a file directly.
    RamFileObj* f = ram_.RamOpenFile(name, 1024, 1, 64000);
    for (const std::string& l : lines) f->RF_WriteLn(l);
    return f;
  }

  // Declaration order matters: ram_ is built from console_, and vars_ from the four members
  // between them, so each must exist before its user. Tests change user_, folder_ and list_
  // directly and expect vars_ to see it.
  ConsoleCapture console_;
  RamFileTable ram_;
  UserType user_;
  FolderItemType folder_;
  VarStore list_;
  SessionVars vars_;
};

// ---------------------------------------------------------------------------------------------
// Named fields

TEST_F(VarsTest, TableNamesAreExactAndOtherNamesGoToTheList) {
  SetFieldText(user_.Name, "ann other");
  // The record hides this list entry for the exact spelling U_NAME. The lower-case u_name misses
  // the case-sensitive field table and falls through to the list, whose lookup ignores case.
  list_.SetVarList(7, "U_NAME", "from the list");
  EXPECT_EQ(vars_.GetVar("U_LANG"), "\x01U_LANG\x02");
  EXPECT_EQ(vars_.GetVar("NOT_THERE"), "");
  EXPECT_EQ(vars_.GetVar("U_NAME"), "Ann Other");
  EXPECT_EQ(vars_.GetVar("u_name"), "from the list");
  EXPECT_EQ(vars_.GetVar("U_PROFILE"), "DEFAULT");
  // A profile of blanks counts as unset, just like an empty one.
  SetFieldText(user_.Profile, "  ");
  EXPECT_EQ(vars_.GetVar("U_PROFILE"), "DEFAULT");
  EXPECT_EQ(FindNamedField("TF_ICON"), 40);
  EXPECT_EQ(FindNamedField("tf_icon"), 0);
  // Ids follow table order from 1, leaving 0 for no match, so an entry added or moved must keep
  // its VId one above its index.
  for (std::size_t i = 0; i < VarList.size(); ++i) EXPECT_EQ(VarList[i].VId, i + 1);
}

TEST_F(VarsTest, EveryNamedFieldConvertsBothWays) {
  // Each text goes in through SetVar and comes back through GetVar, so the pair shows what the
  // field keeps. Sixteen-bit numbers wrap: 70000 - 65536 = 4464, 32768 reads as -32768 where the
  // field is signed, and -1 reads as 65535 in TF_ACC. Long text is cut, as when 40 characters of
  // name keep 35.
  struct Case {
    const char* name;
    std::string written;
    std::string read;
  } cases[] = {
      {"U_NAME", "JOHN o'NEIL-SMITH", "John O'Neil-Smith"},
      {"U_NAME", std::string(40, 'x'), "X" + std::string(34, 'x')},
      {"U_HANDLE", "jj " + std::string(40, 'h'), "jj " + std::string(32, 'h')},
      {"U_PASS", "secret", ""},
      {"U_STREET", "1 High St", "1 High St"},
      {"U_CITY", "Dover, Kent", "Dover, Kent"},
      {"U_CNTRY", "uk", "uk"},
      {"U_POSTAL", "ct16 1aa and more", "CT16 1AA AND MO"},
      {"U_VOICE", "555-0100", "555-0100"},
      {"U_DATA", "555-0199", "555-0199"},
      {"U_BIRTH", "12/25/1950", "12/25/1950"},
      {"U_BIRTH", "12-25-1950", "12/25/1950"},
      {"U_BIRTH", "01/02/95", "n/a"},  // the year as written: 95 is not a storable year
      {"U_BIRTH", "n/a", "n/a"},
      {"U_ACCESS", "70000", "4464"},
      {"U_ACCESS", "-5", "-5"},
      {"U_TAGS", std::string(30, 'T'), std::string(26, 'T')},
      {"U_EXPDATE", "06/30/2030", "06/30/2030"},
      {"U_EXPACC", "12", "12"},
      {"U_EXPTAGS", "AB", "AB"},
      {"U_LANG", "german", "\x01U_LANG\x02"},
      {"U_CALLS", "65537", "1"},
      {"U_LASTCALL", "01/01/1970", "01/01/1970"},
      {"U_1STCALL", "02/29/2000", "02/29/2000"},
      {"U_TIMELEFT", "90", "90"},
      {"U_CREDITS", "100000", "100000"},
      {"U_PROFILE", " gold ", "GOLD"},
      {"U_PROFILE", "toolongname", "TOOLONGN"},
      {"U_EXPPROF", "", "DEFAULT"},
      {"U_K_URATIO", "5", ""},  // list names: SetVar never creates them
      {"U_K_DRATIO", "5", ""},
      {"U_FILEMAX", "5", ""},
      {"U_KILOMAX", "5", ""},
      {"U_NOTE", std::string(70, 'n'), std::string(60, 'n')},
      {"U_FTODAY", "3", "3"},
      {"U_KTODAY", "70000", "4464"},
      {"U_K_ULED", "100000", "100000"},
      {"U_K_DLED", "-1", "-1"},
      {"U_F_ULED", "7", "7"},
      {"U_F_DLED", "32768", "-32768"},
      {"TF_DESC", std::string(40, 'd'), std::string(32, 'd')},
      {"TF_NAME", "LONGNAME9", "LONGNAME"},
      {"TF_ACC", "70000", "4464"},
      {"TF_ACC", "-1", "65535"},
      {"TF_TAGS", "XY", "XY"},
      {"TF_STYLE", "3", "3"},
      {"TF_ICON", "04b6c36f", "04B6C36F"},
      {"TF_ICON", "FFFFFFFF", "FFFFFFFF"},
  };
  // The cases share one record and run in order, so the checks after the loop see the last value
  // written to each field.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <- " + c.written);
    vars_.SetVar(c.name, c.written);
    EXPECT_EQ(vars_.GetVar(c.name), c.read);
  }
  // The fields the names reach.
  EXPECT_EQ(FieldText(user_.Pass), "secret");  // held in memory for the accounts layer
  EXPECT_EQ(FieldText(user_.Country), "uk");
  EXPECT_EQ(FieldText(user_.HomePhone), "555-0100");
  EXPECT_EQ(FieldText(user_.DataPhone), "555-0199");
  // The last U_BIRTH case wrote n/a, which is held as zero.
  EXPECT_EQ(user_.BirthDay, 0);
  EXPECT_EQ(user_.Credits, 100000);
  EXPECT_EQ(user_.K_Uled, 100000);
  // Eight F digits fill all 32 bits, which is -1 in the signed field.
  EXPECT_EQ(folder_.F_ICON, -1);
  // The U_K_ names reach the list once a variable of that name exists.
  list_.SetVarList(300, "U_K_URATIO", "");
  // The variable was created with an empty value, and existing is enough for SetVar to update it.
  vars_.SetVar("U_K_URATIO", "3:1");
  EXPECT_EQ(vars_.GetVar("U_K_URATIO"), "3:1");
}

TEST_F(VarsTest, BirthDatesBefore1970RoundTrip) {
  vars_.SetVar("U_BIRTH", "07/04/1905");
  // Days before 1970 are negative, so the stored date has to stay signed.
  EXPECT_LT(user_.BirthDay, 0);
  EXPECT_EQ(vars_.GetVar("U_BIRTH"), "07/04/1905");
}

// ---------------------------------------------------------------------------------------------
// The list and its files

TEST_F(VarsTest, AnEmptyNameFindsNoSlot) {
  // Every slot is free here; an empty name must not be taken for one of them.
  EXPECT_EQ(list_.GetVarIndex(""), -1);
  // A free slot has handle 0 and StringCRC of an empty string is also 0, so a search by handle
  // alone would match the first free slot.
  EXPECT_EQ(list_.GetVarList(""), "");
  list_.SetVarByName("", "stray");
  for (int i = 0; i < VarStore::kSlots; ++i) EXPECT_TRUE(list_.Slot(i).Value.empty()) << i;
  list_.SetVarList(7, "SEVEN", "x");
  EXPECT_EQ(list_.GetVarIndex("SEVEN"), 7);
  EXPECT_EQ(list_.GetVarIndex(""), -1);
}

TEST_F(VarsTest, SetVarsFileAssignsFreesAndSkips) {
  list_.SetVarList(0, "U_NAME", "Ann Other");
  list_.SetVarList(3, "KEEP", "me");
  list_.SetVarList(4, "FREE", "me");
  list_.SetVarList(251, "ALSO", "x");
  // A line is slot=name,value or BATCH=first,last, and one that does not parse is skipped without
  // stopping the rest. ABC and $10 are not decimal slots, 700 is out of range, a missing name
  // assigns nothing, and a reversed batch frees nothing.
  list_.SetVarListByFile(
      File("SV1", {"250=color,red,green", "BATCH=5,1", "700=BIG,x", "ABC=NAME,overwrites slot 0",
                   "$10=HEX,x", "=NONAME,x", "12=,no name", " 13 = spaced , value ", "14=BARE"}));
  EXPECT_EQ(list_.GetVarIndex("COLOR"), 250);
  // Only the first comma separates name from value, so later ones belong to the value.
  EXPECT_EQ(list_.GetVarList("color"), "red,green");
  EXPECT_EQ(list_.GetVarList("U_NAME"), "Ann Other");
  // Had ABC been read as number 0, its line would have replaced this handle.
  EXPECT_EQ(list_.Slot(0).Handle, StringCRC("U_NAME"));
  EXPECT_EQ(list_.GetVarIndex("BIG"), -1);
  EXPECT_EQ(list_.GetVarIndex("HEX"), -1);
  EXPECT_EQ(list_.Slot(12).Handle, 0u);
  // The name is trimmed on both sides, but the value keeps the blank after its comma and loses
  // only the one ending the line.
  EXPECT_EQ(list_.GetVarList("SPACED"), " value");
  EXPECT_EQ(list_.GetVarIndex("BARE"), 14);
  EXPECT_EQ(list_.GetVarList("FREE"), "me");      // BATCH=5,1 did nothing
  EXPECT_NE(ram_.GetFileHandle("SV1"), nullptr);  // left open

  // A batch frees both of its end slots as well as those between.
  list_.SetVarListByFile(File("SV2", {"BATCH=250,251"}));
  EXPECT_EQ(list_.GetVarIndex("COLOR"), -1);
  EXPECT_EQ(list_.GetVarIndex("ALSO"), -1);
  // The name - frees the slot, and the value passed with it is ignored.
  list_.SetVarList(4, "-", "ignored");
  EXPECT_EQ(list_.Slot(4).Handle, 0u);
  EXPECT_EQ(list_.GetVarList("KEEP"), "me");
  // Slots outside the list are ignored at either end.
  list_.SetVarList(500, "OUT", "x");
  list_.SetVarList(-1, "OUT", "x");
  EXPECT_EQ(list_.GetVarIndex("OUT"), -1);
  list_.SetVarList(9, "LONG", std::string(200, 'v'));
  EXPECT_EQ(list_.GetVarList("LONG").size(), 128u);
}

TEST_F(VarsTest, FeedAndClean) {
  list_.FeedVarList();
  EXPECT_EQ(list_.GetVarIndex("FILEFILT"), 100);
  EXPECT_EQ(list_.GetVarList("DATEFILT"), "01/01/80");
  EXPECT_EQ(list_.GetVarIndex("SRCHSTR"), 102);
  list_.CleanVarList();
  EXPECT_EQ(list_.GetVarIndex("FILEFILT"), -1);
}

TEST_F(VarsTest, PlateFileAndSetVarUpdateOnlyExistingListVariables) {
  list_.SetVarList(102, "SRCHSTR", "");
  vars_.SetVar("NEWVAR", "x");
  EXPECT_EQ(list_.GetVarIndex("NEWVAR"), -1);
  // Plate lines carry no slot number, only name,value. Here both sides are trimmed, unlike the
  // value in a slot file, and a name the list does not hold is dropped rather than created.
  list_.SetVarListPlateFile(File("P.DAT", {" srchstr ,  needle  ", "OTHER,x", ",empty name"}));
  EXPECT_EQ(list_.GetVarList("SRCHSTR"), "needle");
  EXPECT_EQ(list_.GetVarIndex("OTHER"), -1);
}

TEST_F(VarsTest, ImportHonoursTheCallersAllowSetAndNeverTheRights) {
  // Every form gets this same plate, holding more than any of them accepts, so each row shows only
  // what its allow set lets through.
  const std::vector<std::string> plate = {"U_NAME,Mallory",  "u_handle , mal ", "U_PASS,typed",
                                          "U_CITY,Paris",    "U_ACCESS,999",    "U_CREDITS,5",
                                          "U_PROFILE,SYSOP", "U_NOTE,hi",       "SRCHSTR,needle",
                                          "TF_NAME,X",       "U_K_ULED,9"};
  struct Case {
    const char* form;
    ImportAllow allow;
    const char* name;
    const char* handle;
    const char* pass;
    const char* city;
    const char* search;
  } cases[] = {
      {"logon", ImportAllow::Logon(), "Mallory", "Annie", "typed", "Dover", ""},
      {"new user", ImportAllow::NewUser(), "Mallory", "mal", "typed", "Paris", ""},
      {"profile", ImportAllow::Profile(), "Mallory", "mal", "typed", "Paris", ""},
      {"search form", ImportAllow::SearchForm(), "Ann Other", "Annie", "", "Dover", "needle"},
      {"rights asked for", ImportAllow().Fields(U_ACCESS, U_F_DLED), "Ann Other", "Annie", "",
       "Dover", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    // Record, folder item and list are reset for each row; otherwise a value imported by an
    // earlier form could pass for this one's.
    user_ = UserType{};
    SetFieldText(user_.Name, "Ann Other");
    SetFieldText(user_.Handle, "Annie");
    SetFieldText(user_.City, "Dover");
    user_.UserAcc = 10;
    user_.Credits = 100;
    folder_ = FolderItemType{};
    list_.CleanVarList();
    // The import can only update a list variable, so the search form needs this one to exist
    // beforehand.
    list_.SetVarList(102, "SRCHSTR", "");
    // Written again for each row because VarImport closes the file when it is done.
    File("PKT0001.DAT", plate);
    vars_.VarImport("PKT0001.DAT", c.allow);
    EXPECT_EQ(FieldText(user_.Name), c.name);
    EXPECT_EQ(FieldText(user_.Handle), c.handle);
    EXPECT_EQ(FieldText(user_.Pass), c.pass);
    EXPECT_EQ(FieldText(user_.City), c.city);
    EXPECT_EQ(list_.GetVarList("SRCHSTR"), c.search);
    // The last row asks outright for the fields from U_ACCESS to U_F_DLED, yet access level,
    // credits, profile and upload count must keep their starting values there too.
    EXPECT_EQ(user_.UserAcc, 10);
    EXPECT_EQ(user_.Credits, 100);
    EXPECT_EQ(FieldText(user_.Profile), "");
    EXPECT_EQ(user_.K_Uled, 0);
    EXPECT_EQ(folder_.F_NAME, "");
    EXPECT_EQ(ram_.GetFileHandle("PKT0001.DAT"), nullptr) << "the data file is closed";
  }
  const std::size_t open = ram_.OpenCount();
  vars_.VarImport("PKT0009.DAT", ImportAllow::Profile());  // no such file: nothing happens
  // A failed lookup must not leave a new, empty file behind in the table.
  EXPECT_EQ(ram_.OpenCount(), open);
  EXPECT_EQ(FieldText(user_.Name), "Ann Other");
}

TEST_F(VarsTest, UserVarLinesAreSlots450To483AndPageNote) {
  SetFieldText(user_.Name, "ann other");
  SetFieldText(user_.Pass, "legacy");
  // Each entry becomes one line of a slot file, so a break left in the city would start a second
  // line that could be read as an assignment.
  SetFieldText(user_.City, "line\r\nbreak");
  const std::vector<std::string> lines = vars_.UserVarLines();
  // Entry i belongs to slot 450 + i for the 34 user fields, so index 33 is slot 483. The final
  // entry skips 484 and goes to 485. Later lines index into the result, hence the assert.
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_EQ(lines[0], "450=U_NAME,Ann Other");
  EXPECT_EQ(lines[2], "452=U_PASS,");
  EXPECT_EQ(lines[4], "454=U_CITY,linebreak");
  EXPECT_EQ(lines[33], "483=U_F_DLED,0");
  EXPECT_EQ(lines[34], "485=PAGENOTE,");
  // The password's slot is sent empty, and its text must not turn up in any other line either.
  for (const std::string& l : lines) EXPECT_EQ(l.find("legacy"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The escape codec and the brace expansion

TEST(EscapeCodec, EncodeDecodeAndMalformedEscapes) {
  struct Case {
    std::string in;
    std::string decoded;
  } decode[] = {
      {"a$2Cb$24c", "a,b$c"},   {"$41", "A"},   {"$", "$"},       {"ab$", "ab$"},  {"$2", "$2"},
      {"$Z1", "$Z1"},           {"$1Z", "$1Z"}, {"$2441", "$41"}, {"$ff", "\xff"}, {"$$41", "$A"},
      {"100$ off", "100$ off"},
  };
  // An escape is $ and two hex digits in either case; anything else stays as written. Decoding is
  // a single pass: $2441 gives $41, not A, and in $$41 the first $ is kept while the second starts
  // an escape.
  for (const Case& c : decode) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StandardDecode(c.in), c.decoded);
  }
  EXPECT_EQ(EncodeString("a,b$c"), "a$2Cb$24c");
  // These hold bytes above 127 and text that already looks like an escape; both must survive the
  // round trip.
  for (const std::string& s : {std::string("\xff") + "12", std::string("Z\xfc") + "rich,$5",
                               std::string("$2C,\xff\xff")}) {
    EXPECT_EQ(StandardDecode(EncodeString(s)), s);
  }
  // The literal is in two pieces because C++ would otherwise take the 1 and 2 as more digits of
  // the hex escape.
  EXPECT_EQ(EncodeString("\xff"
                         "12"),
            "$FF12");
}

TEST_F(VarsTest, DecodeStringExpandsOnceAndNeverRescans) {
  SetFieldText(user_.Name, "ann other");
  // This value names itself, so expanding the result again would not end.
  list_.SetVarList(1, "SELF", "{SELF}");
  list_.SetVarList(2, "INNER", "{U_NAME}");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello {U_NAME}", "Hello Ann Other"},
      {"Hello {U_NAME}, {U_NAME}!", "Hello Ann Other, Ann Other!"},
      {"a}b{c", "a}bc"},
      {"{U_NAME", "U_NAME"},
      {"{SELF}", "{SELF}"},
      {"[{INNER}]", "[{U_NAME}]"},
      {"{NOBODY}x", "x"},
      {"$7BU_NAME$7D", "Ann Other"},  // escapes are decoded first
      {"{U_PASS}", ""},
  };
  // A closing brace with no opener is plain text. An opener with no closer is dropped and the text
  // after it kept, while an unknown name in full braces expands to nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vars_.DecodeString(c.in), c.out);
  }
}

TEST(SetVarsLines, LineBreaksAreStrippedAndValuesCut) {
  EXPECT_EQ(SetVarsLine(5, "X", "a\r\nb"), "5=X,ab");
  // The cut at 128 matches the length the list itself keeps for a value.
  EXPECT_EQ(SetVarsLine(5, "X", std::string(130, 'v')), "5=X," + std::string(128, 'v'));
  EXPECT_EQ(SetVarsBatchLine(250, 251), "BATCH=250,251");
}

}  // namespace
}  // namespace tess
