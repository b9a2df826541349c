// The command interpreter: lines in the option and the record form, the
// host switch, command files and standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/front_end.h"
#include "cli/interpreter.h"
#include "cli/session.h"
#include "cli/recording_operations_test.h"
#include "config/server_config.h"
#include "platform/registry.h"
#include "platform/text_encoding.h"
#include "platform/testing/memory_registry.h"

namespace {

class InterpreterTest : public ::testing::Test {
 protected:
  InterpreterTest()
      : server_(registry_), session_(server_), frontEnd_(session_, operations_) {
    CopyText(frontEnd_.currentHost, sizeof frontEnd_.currentHost, "home");
    operations_.hosts["sales"] = "Sales";
    operations_.hosts["myhost"] = "myhost";
  }

  // InterpretLine writes NULs into the line to cut out its fields, so it gets a writable copy,
  // never the caller's string.
  int Line(const std::string& text) {
    char line[kCommandLineSize];
    CopyText(line, sizeof line, text.c_str());
    ::testing::internal::CaptureStdout();
    const int result = InterpretLine(frontEnd_, line);
    output_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Writes `content` to a file of the test's own and returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = UniqueTempPath(name);
    // Binary mode keeps "\r\n" and "\n" as given on every platform; the tests of line ends and of
    // exact line lengths depend on it.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(nullptr, file);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed open is
    // recorded above and the write is skipped here.
    if (file != nullptr) {
      std::fwrite(content.data(), 1, content.size(), file);
      std::fclose(file);
    }
    paths_.push_back(path);
    return path;
  }

  // Replaces output_ with what this run printed, so a test that runs several files sees only the
  // last one's text.
  int RunFile(const std::string& path) {
    ::testing::internal::CaptureStdout();
    const int result = RunCommandFile(frontEnd_, path.c_str());
    output_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  int RunInput(const std::string& content) {
    std::FILE* in = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), in);
    // The stream was just written, so it must be repositioned before it can be read; without this
    // the interpreter would not start at the first line.
    std::rewind(in);
    ::testing::internal::CaptureStdout();
    // With false the stream is not interactive: changes are stored in groups, just as
    // RunCommandFile does it.
    const int result = RunInputStream(frontEnd_, in, false);
    output_ = ::testing::internal::GetCapturedStdout();
    std::fclose(in);
    return result;
  }

  ~InterpreterTest() override {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }

  MemoryRegistry registry_;
  ServerConfig server_;
  Session session_;
  RecordingOperations operations_;
  FrontEnd frontEnd_;
  std::string output_;
  std::vector<std::string> paths_;
};

// One line with its expected calls, printed text and result. The result is 1 for a comment, -1 for
// a line that ends the stream, and otherwise what the command returned, or 0 if none ran.
struct LineCase {
  std::string line;
  std::string calls;
  std::string output;
  int result;
};

TEST_F(InterpreterTest, OneLineRunsOneCommand) {
  // Both sides of the upper limit on user names: 30 characters pass and 31 are refused. The lower
  // limit is tested with "a" and "ab".
  const std::string name30(30, 'n');
  const std::string name31(31, 'n');
  // The order of the cases counts, since the current host is not reset: after the line with "-h
  // myhost" the calls name myhost instead of home. In "-all -x 3 -s 100 200" the size field stays
  // open in all mode, so 200 replaces 100. In "-all myhost" the word lands in the unused user name
  // and the host stays home. In "-mod  john" the double space makes an empty field, which ends the
  // splitting before any user is read.
  const LineCase cases[] = {
      // Comments and the end of the stream.
      {"# john", "", "", 1},
      {";john,pw", "", "", 1},
      {":john", "", "", 1},
      {"quit", "", "", -1},
      {"QUIT\n", "", "", -1},
      {"Exit\r\n", "", "", -1},
      {"", "", "", 0},
      {"\n", "", "", 0},
      // The record form.
      {"john,secret,\"Smith, John\",100,250\n",
       "add(home|john|secret|Smith, John|-1|100|250)\n", "", 0},
      {"john,\"\",Full Name", "add(home|john||Full Name|-1|-1|-1)\n", "", 0},
      // An empty field ends the splitting.
      {"john,,Full Name", "add(home|john|||-1|-1|-1)\n", "", 0},
      {"john,pw,", "add(home|john|pw||-1|-1|-1)\n", "", 0},
      {"john,pw,Name,1,5000000000,ignored,ignored",
       "add(home|john|pw|Name|-1|1|5000000000)\n", "", 0},
      // A quoted field without its closing quote takes the rest.
      {"john,\"pw,with,commas", "add(home|john|pw,with,commas||-1|-1|-1)\n",
       "", 0},
      // After a closing quote the next field begins at once.
      {"\"jo\"hn,pw", "add(home|jo|hn|pw|-1|-1|-1)\n", "", 0},
      // Quoting does not turn an option into a word.
      {"\"-kill\",john", "delete(home|john)\n", "", 0},
      {"-kill,john", "delete(home|john)\n", "", 0},
      // A line that does not begin with "-" is split at commas only.
      {" john", "add(home| john|||-1|-1|-1)\n", "", 0},
      {"/mod john", "", "ERR invalid option \"/mod john\"\n", 0},
      {"/kill,john", "delete(home|john)\n", "", 0},
      {"/m,john,pw", "modify(home|john|pw||-1|-1|-1|-1)\n", "", 0},
      // The option form.
      {"-mod john -p newpw", "modify(home|john|newpw||-1|-1|-1|-1)\n", "", 0},
      {"-mod  john -p newpw", "", "", 0},
      {"-u john secret \"Full Name\" 10 500",
       "add(home|john|secret|Full Name|-1|10|500)\n", "", 0},
      {"-mod john -x 7 -s 8", "modify(home|john|||-1|-1|7|8)\n", "", 0},
      {"-mod john -xyz 7", "modify(home|john|||-1|-1|7|-1)\n", "", 0},
      // The field separator only inside double quotes keeps the option form.
      {"-mod john -n \"Smith, John\" -x 3",
       "modify(home|john||Smith, John|-1|-1|3|-1)\n", "", 0},
      {"-mod john -n \"Smith, John", "modify(home|john||Smith, John|-1|-1|-1|-1)\n",
       "", 0},
      {"-mod john -n \"a\"b,c\"", "", "ERR invalid option \"-mod john -n \"a\"b\"\n",
       0},
      {"-mod jo\"hn,x", "", "ERR invalid option \"-mod jo\"hn\"\n", 0},
      {"-p pw -n Name -a john", "add(home|john|pw|Name|-1|-1|-1)\n", "", 0},
      {"-mod john +sysadm -sysadm +hostadm -hostadm",
       "modify(home|john|||768|768|-1|-1)\n", "", 0},
      {"-mod john -active -chgpass +active +CHGPASS",
       "modify(home|john|||5|5|-1|-1)\n", "", 0},
      // "+" words that are none of the four are reported; the line goes on.
      {"+bogus,john", "add(home|john|||-1|-1|-1)\n",
       "ERR invalid option \"+bogus\"\n", 0},
      // Options: case and refusals.
      {"-kill john", "delete(home|john)\n", "", 0},
      {"-k john", "delete(home|john)\n", "", 0},
      {"-Kill john", "", "ERR: Invalid argument \"-Kill\"\n", 0},
      {"-kILL john", "", "ERR invalid option \"-kILL\"\n", 0},
      {"-MOD john", "", "ERR: Invalid argument \"-MOD\"\n", 0},
      {"-mODIFY john", "modify(home|john|||-1|-1|-1|-1)\n", "", 0},
      {"-Q", "", "ERR: Invalid argument \"-Q\"\n", 0},
      {"-?", "", "ERR: Invalid argument \"-?\"\n", 0},
      {"-", "", "ERR: Invalid argument \"-\"\n", 0},
      {"-name x john", "", "ERR invalid option \"-name\"\n", 0},
      {"-c", "", "ERR invalid option \"-c\"\n", 0},
      {"-ax john", "", "ERR invalid option \"-ax\"\n", 0},
      // Name checks.
      {"a", "", "User \"a\" invalid length.\n", 0},
      {"ab", "add(home|ab|||-1|-1|-1)\n", "", 0},
      {name30, "add(home|" + name30 + "|||-1|-1|-1)\n", "", 0},
      {name31, "", "User \"" + name31 + "\" invalid length.\n", 0},
      {"jo@hn", "", "User \"jo@hn\" contains invalid characters.\n", 0},
      {"-kill a<b", "", "User \"a<b\" contains invalid characters.\n", 0},
      {"x=y,pw", "", "User \"x=y\" contains invalid characters.\n", 0},
      {"-list a>b", "", "User \"a>b\" contains invalid characters.\n", 0},
      // A list looks on the current host only and yields what it found.
      {"-list john", "list(home|john|1)\n", "", 1},
      {"-l john", "list(home|john|1)\n", "", 1},
      {"-list", "", "", 0},
      // All mode.
      {"-all +sysadm", "all(home|512|-1|-1|-1)\n", "", 0},
      {"-all myhost", "all(home|-1|-1|-1|-1)\n", "", 0},
      {"-all -x 3 -s 100 200", "all(home|-1|-1|3|200)\n", "", 0},
      {"-all -h myhost 10 5000",
       "all(myhost|-1|-1|10|5000)\n", "INF: current host is myhost\n", 0},
      {"-all -add john", "add(myhost|john|||-1|-1|-1)\n", "", 0},
      {"-all -active -chgpass -sysadm -hostadm +sysadm",
       "all(myhost|517|768|-1|-1)\n", "", 0},
      {"-all -p x", "", "ERR invalid option \"-p\"\n", 0},
      {"-all -kill john", "", "ERR invalid option \"-kill\"\n", 0},
      {"-all -u john", "", "ERR invalid option \"-u\"\n", 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE("line [" + c.line + "]");
    // Only the record of calls is emptied between cases; the host and the separator carry over.
    operations_.calls.clear();
    EXPECT_EQ(c.result, Line(c.line));
    EXPECT_EQ(c.calls, operations_.calls);
    EXPECT_EQ(c.output, output_);
  }
}

TEST_F(InterpreterTest, HostSwitchHoldsForLaterLines) {
  // No user is named, so the line switches the host and runs no command.
  EXPECT_EQ(0, Line("-h sales"));
  EXPECT_EQ("INF: current host is Sales\n", output_);
  EXPECT_STREQ("Sales", frontEnd_.currentHost);
  EXPECT_EQ(0, Line("john,pw"));
  // The comma outside quotes makes this line split at commas although it begins with "-". After
  // the host the next plain field is the user again, hence mary.
  EXPECT_EQ(0, Line("-h,myhost,mary"));
  EXPECT_EQ("add(Sales|john|pw||-1|-1|-1)\nadd(myhost|mary|||-1|-1|-1)\n",
            operations_.calls);

  // The lookup comes before the copy into currentHost, so a failed switch yields -1, which stops a
  // stream, and leaves myhost current.
  EXPECT_EQ(-1, Line("-h nosuch"));
  EXPECT_EQ("ERR: no such host as nosuch\n", output_);
  EXPECT_STREQ("myhost", frontEnd_.currentHost);
}

TEST_F(InterpreterTest, AllModeWithoutAHost) {
  // All mode needs a host to work on. With an empty one the line reports that, calls nothing and
  // still yields 0.
  frontEnd_.currentHost[0] = '\0';
  EXPECT_EQ(0, Line("-all +active"));
  EXPECT_EQ("No hostname\n", output_);
  EXPECT_EQ("", operations_.calls);
}

TEST_F(InterpreterTest, SeparatorOptionHoldsForTheRestOfTheLineAndLater) {
  // The line starts out split at commas, which cuts off "-c;". From there on the semicolon
  // separates, so the comma in "Smith, John" is plain text.
  EXPECT_EQ(0, Line("-c;,john;pw;Smith, John"));
  EXPECT_EQ(0, Line("mary;x;Doe, Mary;4"));
  // This line holds no semicolon, the separator at that point, so it is read in the option form;
  // "|" takes effect for the next line.
  EXPECT_EQ(0, Line("-c|"));
  EXPECT_EQ(0, Line("-kill|bob"));
  EXPECT_EQ(
      "add(home|john|pw|Smith, John|-1|-1|-1)\n"
      "add(home|mary|x|Doe, Mary|-1|4|-1)\n"
      "delete(home|bob)\n",
      operations_.calls);
  EXPECT_EQ('|', frontEnd_.fieldSeparator);
}

TEST_F(InterpreterTest, UserFieldsAreEmptiedForEachLine) {
  EXPECT_EQ(0, Line("john,pw,Full"));
  // Names no password or full name. If the buffers were not emptied first, the modify would carry
  // "pw" and "Full" over from john.
  EXPECT_EQ(0, Line("-mod,mary"));
  EXPECT_EQ(
      "add(home|john|pw|Full|-1|-1|-1)\n"
      "modify(home|mary|||-1|-1|-1|-1)\n",
      operations_.calls);
}

TEST_F(InterpreterTest, LongFieldsAreCutToTheirBuffers) {
  const std::string password(300, 'p');
  const std::string name(600, 'n');
  // Password and full name are cut to one character less than their buffers, leaving room for the
  // NUL, and the add still runs.
  EXPECT_EQ(0, Line("john," + password + "," + name));
  EXPECT_EQ("add(home|john|" + password.substr(0, kCommandPasswordSize - 1) +
                "|" + name.substr(0, kCommandFullNameSize - 1) +
                "|-1|-1|-1)\n",
            operations_.calls);
  const std::string user(200, 'u');
  // The user name is cut as well, but what is left is still over 30 characters, so the length
  // check refuses it and prints the cut name.
  EXPECT_EQ(0, Line(user));
  EXPECT_EQ("User \"" + user.substr(0, kCommandUserSize - 1) +
                "\" invalid length.\n",
            output_);
}

TEST_F(InterpreterTest, CommandFileResult) {
  // A file yields 1 once any of its lines yields 1. Here the comments do it; in the third file it
  // is the list, which found one user. Adds alone leave it at 0.
  EXPECT_EQ(1, RunFile(WriteFile("comments", "# one\n; two\n:three\n")));
  EXPECT_EQ(0, RunFile(WriteFile("adds", "john\nmary,pw\n")));
  EXPECT_EQ(1, RunFile(WriteFile("list", "john\n-list john\nmary\n")));
  EXPECT_EQ(
      "add(home|john|||-1|-1|-1)\nadd(home|mary|pw||-1|-1|-1)\n"
      "add(home|john|||-1|-1|-1)\nlist(home|john|1)\nadd(home|mary|||-1|-1|-1)\n",
      operations_.calls);
}

TEST_F(InterpreterTest, CommandFileStopsAtQuitAndAtAMissingHost) {
  // The 1 comes from the comment before "Quit"; stopping keeps the result reached so far and mary
  // is not added.
  EXPECT_EQ(1, RunFile(WriteFile("quit", "# c\njohn\nQuit\nmary\n")));
  // The missing host ends the file before bob, yet the result is 0, as the stop itself does not
  // count.
  EXPECT_EQ(0, RunFile(WriteFile("host", "-h sales\nann\n-h none\nbob\n")));
  EXPECT_EQ("INF: current host is Sales\nERR: no such host as none\n",
            output_);
  EXPECT_EQ("add(home|john|||-1|-1|-1)\nadd(Sales|ann|||-1|-1|-1)\n",
            operations_.calls);
}

TEST_F(InterpreterTest, CommandFileLastLineWithoutLineEndAndCrLf) {
  // The carriage return must not end up in the password, and the last line must run although no
  // line feed follows it.
  EXPECT_EQ(0, RunFile(WriteFile("crlf", "john,pw\r\n-kill mary")));
  EXPECT_EQ("add(home|john|pw||-1|-1|-1)\ndelete(home|mary)\n",
            operations_.calls);
}

TEST_F(InterpreterTest, CommandFileThatCannotBeOpened) {
  const std::string path = UniqueTempPath("missing.txt");
  // The path is only made up, never written, so opening fails; that is reported and yields 0.
  EXPECT_EQ(0, RunFile(path));
  EXPECT_EQ("ERR: cannot open " + path + "\n", output_);
}

TEST_F(InterpreterTest, LongLinesAndNulBytesAreRefusedWhole) {
  // A record whose tail, run on its own, would add another user.
  const std::string tooLong =
      "carl,pw," + std::string(2039, 'x') + "evil,evilpw";  // 2058 characters
  // 5 + 2042 characters, exactly kCommandLineSize - 1, the longest line accepted.
  const std::string fits = "john," + std::string(2042, 'p');  // 2047
  struct StreamCase {
    std::string input;
    std::string calls;
    std::string output;
  };
  const std::string fitsCalls =
      "add(home|john|" + std::string(kCommandPasswordSize - 1, 'p') +
      "||-1|-1|-1)\n";
  // The carriage return after 2047 characters is held back: followed by a line feed it is part of
  // the line end, followed by "q" it makes the line too long. The inputs with a NUL byte pass
  // their length of 12, as the string would otherwise end at the NUL.
  const StreamCase cases[] = {
      {tooLong + "\nmary,pw\n", "add(home|mary|pw||-1|-1|-1)\n",
       "ERR: line 1 is longer than 2047 characters\n"},
      {"mary\n" + tooLong, "add(home|mary|||-1|-1|-1)\n",
       "ERR: line 2 is longer than 2047 characters\n"},
      // One character more than fits, with either line end.
      {fits + "q\r\nmary\n", "add(home|mary|||-1|-1|-1)\n",
       "ERR: line 1 is longer than 2047 characters\n"},
      {fits + "\rq\n", "", "ERR: line 1 is longer than 2047 characters\n"},
      // 2047 characters fit, whatever the line end.
      {fits + "\n", fitsCalls, ""},
      {fits + "\r\n", fitsCalls, ""},
      {fits, fitsCalls, ""},
      // A NUL byte anywhere refuses the line; the next one runs.
      {std::string("ann\0,pw\nbob\n", 12), "add(home|bob|||-1|-1|-1)\n",
       "ERR: line 1 holds a NUL byte\n"},
      {std::string("-kill bob\n\0\n", 12), "delete(home|bob)\n",
       "ERR: line 2 holds a NUL byte\n"},
  };
  for (const StreamCase& c : cases) {
    // Names the input by its size, since the text itself is very long or holds a NUL byte.
    SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
    operations_.calls.clear();
    EXPECT_EQ(0, RunFile(WriteFile("long", c.input)));
    EXPECT_EQ(c.calls, operations_.calls);
    EXPECT_EQ(c.output, output_);

    // The same input goes through standard input too and must give the same calls and messages, so
    // the file's calls are dropped first.
    operations_.calls.clear();
    EXPECT_EQ(0, RunInput(c.input));
    EXPECT_EQ(c.calls, operations_.calls);
    EXPECT_EQ(c.output, output_);
  }
}

// UTF-16LE bytes with the byte-order mark in front.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST_F(InterpreterTest, StreamsWithAByteOrderMarkAreReadInTheirEncoding) {
  // "Jörg" as the registry holds it on this platform.
  char jorg[16];
  ASSERT_EQ(TextFault::kNone,
            Utf8ToRegistryText("J\xC3\xB6rg", 5, jorg, sizeof jorg).fault);
  const std::string fits(2047, 'p');
  struct StreamCase {
    std::string input;
    std::string calls;
    std::string output;
  };
  const StreamCase cases[] = {
      // PowerShell's ">": UTF-16LE, CR LF line ends.
      {Utf16File(u"-add john -p pw\r\n-kill bob\r\n"),
       "add(home|john|pw||-1|-1|-1)\ndelete(home|bob)\n", ""},
      {Utf16File(u"J\u00F6rg,pw\n"),
       "add(home|" + std::string(jorg) + "|pw||-1|-1|-1)\n", ""},
      // A surrogate without its partner, a NUL character, a file that ends
      // in half a unit: that line is refused whole, the others run.
      {Utf16File(u"ann,p\xD800w\nbob\n"), "add(home|bob|||-1|-1|-1)\n",
       "ERR: line 1 is not valid UTF-16\n"},
      {Utf16File(u"bob\nann,\xDC00\n"), "add(home|bob|||-1|-1|-1)\n",
       "ERR: line 2 is not valid UTF-16\n"},
      {Utf16File(std::u16string(u"ann\0,pw\nbob\n", 12)),
       "add(home|bob|||-1|-1|-1)\n", "ERR: line 1 holds a NUL byte\n"},
      {Utf16File(u"bob\ncarl") + "x", "add(home|bob|||-1|-1|-1)\n",
       "ERR: line 2 is not valid UTF-16\n"},
      // 2047 characters fit, 2048 do not.
      {Utf16File(u"x," + std::u16string(fits.begin(), fits.end()) +
                 u"\r\nbob\n"),
       "add(home|bob|||-1|-1|-1)\n",
       "ERR: line 1 is longer than 2047 characters\n"},
      {Utf16File(u"john," + std::u16string(2042, u'p') + u"\r\n"),
       "add(home|john|" + std::string(kCommandPasswordSize - 1, 'p') +
           "||-1|-1|-1)\n",
       ""},
      // UTF-8 with its mark; bytes that are not UTF-8 refuse their line.
      {"\xEF\xBB\xBFJ\xC3\xB6rg,pw\n",
       "add(home|" + std::string(jorg) + "|pw||-1|-1|-1)\n", ""},
      {"\xEF\xBB\xBF" "ann,p\xC3w\nbob\n", "add(home|bob|||-1|-1|-1)\n",
       "ERR: line 1 is not valid UTF-8\n"},
      // Without a whole mark the bytes pass as they are.
      {"\xEF\xBBjo\n", "add(home|\xEF\xBBjo|||-1|-1|-1)\n", ""},
      {"\xFFjo\n", "add(home|\xFFjo|||-1|-1|-1)\n", ""},
      {"J\xC3\xB6rg\n", "add(home|J\xC3\xB6rg|||-1|-1|-1)\n", ""},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes: " +
                 c.input.substr(0, 24));
    operations_.calls.clear();
    EXPECT_EQ(0, RunFile(WriteFile("encoded", c.input)));
    EXPECT_EQ(c.calls, operations_.calls);
    EXPECT_EQ(c.output, output_);

    operations_.calls.clear();
    EXPECT_EQ(0, RunInput(c.input));
    EXPECT_EQ(c.calls, operations_.calls);
    EXPECT_EQ(c.output, output_);
  }
  // A mark and nothing else is no input.
  EXPECT_EQ(0, RunInput("\xFF\xFE"));
  EXPECT_EQ("no input\n", output_);
}

TEST_F(InterpreterTest, StandardInput) {
  // "no input" is printed only if not a single line was read; the lone line end below counts as a
  // line and prints nothing.
  EXPECT_EQ(0, RunInput(""));
  EXPECT_EQ("no input\n", output_);

  // An empty first line is input.
  EXPECT_EQ(0, RunInput("\n"));
  EXPECT_EQ("", output_);

  // The list raises the result to 1, and "exit" keeps it while leaving mary unread.
  EXPECT_EQ(1, RunInput("john\n-list john\nexit\nmary\n"));
  EXPECT_EQ(0, RunInput("-kill john"));
  EXPECT_EQ("add(home|john|||-1|-1|-1)\nlist(home|john|1)\ndelete(home|john)\n",
            operations_.calls);
}

}  // namespace
