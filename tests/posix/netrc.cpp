// The login of a telnet BBS from ~/.netrc: the entry for a host among the
// ways netrc files are written, and the file that others may read.
#include "ports/netrc.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A null login marks a row that must fail, and only then is `why` compared, as a part of the
// message.
struct netrc_case {
    const char* name;
    const char* text;
    const char* host;
    const char* login;     // nullptr: no entry, `why` says why
    const char* password;  // nullptr: the entry has none
    const char* why;
};

// A # opens a comment where a keyword could stand, but as the value after `password` it belongs to
// the password, as in #x1. The macdef body runs to the first blank line, so the "machine bbs login
// WRONG" inside it must not match. A default entry counts only when no machine matches, even if it
// comes first in the file. Quotes keep blanks, and a backslash inside them takes the next
// character as it is.
const netrc_case netrc_cases[] = {
    {"one line", "machine bbs.example.org login DL1ABC password SECRET1\n", "bbs.example.org", "DL1ABC", "SECRET1", ""},
    {"host in any case", "machine BBS.Example.ORG login DL1ABC password S\n", "bbs.example.org", "DL1ABC", "S", ""},
    {"tokens over lines and tabs, in any order",
     "machine other login X password Y\n\nmachine\t127.0.0.1\n\tpassword  PW\n  login DL1ABC\n", "127.0.0.1", "DL1ABC",
     "PW", ""},
    {"first matching entry wins", "machine h login A password 1\nmachine h login B password 2\n", "h", "A", "1", ""},
    {"default when no machine matches", "machine other login X password Y\ndefault login DL1ABC password D\n", "bbs",
     "DL1ABC", "D", ""},
    {"machine wins over an earlier default", "default login X password Y\nmachine bbs login DL1ABC password M\n", "bbs",
     "DL1ABC", "M", ""},
    {"quoted password with blanks and escapes", "machine bbs login DL1ABC password \"a b\\\"c\\\\\"\n", "bbs", "DL1ABC",
     "a b\"c\\", ""},
    {"password starting with #", "machine bbs login DL1ABC password #x1\n", "bbs", "DL1ABC", "#x1", ""},
    {"comment line", "# my BBS\nmachine bbs login DL1ABC password P # the telnet port\n", "bbs", "DL1ABC", "P", ""},
    {"account and macdef passed over",
     "machine ftp login u password p account a\nmacdef init\nmachine bbs login WRONG\ncd /\n\n"
     "machine bbs account acc login DL1ABC password P\n",
     "bbs", "DL1ABC", "P", ""},
    {"no password", "machine bbs login DL1ABC\n", "bbs", "DL1ABC", nullptr, ""},
    {"no entry for the host", "machine other login X password Y\n", "bbs", nullptr, nullptr, "has no entry for bbs"},
    {"empty file", "", "bbs", nullptr, nullptr, "has no entry for bbs"},
    {"entry without login", "machine bbs password P\n", "bbs", nullptr, nullptr, "the entry for bbs has no login"},
    {"machine name cut off at the end", "machine", "bbs", nullptr, nullptr, "has no entry"},
    {"password too long",
     "machine bbs login DL1ABC password "
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0123456789012345678901234567890123456789\n",
     "bbs", nullptr, nullptr, "longer than 127 characters"},
};

TEST(Netrc, EntryForTheHostOrWhyThereIsNone) {
    for (const netrc_case& c : netrc_cases) {
        SCOPED_TRACE(c.name);
        netrc_entry entry;
        std::string why;
        // The text goes in with its length, and the file name only so that messages can begin with
        // it, which the find(...) == 0 check below confirms.
        bool found = netrc_parse(c.text, std::strlen(c.text), c.host, "~/.netrc", &entry, &why);
        ASSERT_EQ(found, c.login != nullptr) << why;
        if (!found) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(why.find("~/.netrc"), 0u) << why;
            continue;
        }
        EXPECT_STREQ(entry.login, c.login);
        // has_password tells an entry without a password from one with an empty password; the text
        // is compared only when one is expected.
        EXPECT_EQ(entry.has_password, c.password != nullptr);
        if (c.password != nullptr) {
            EXPECT_STREQ(entry.password, c.password);
        }
    }
}

TEST(Netrc, WipeLeavesNoPassword) {
    const char text[] = "machine bbs login DL1ABC password SECRET1";
    netrc_entry entry;
    std::string why;
    // The - 1 leaves out the terminating NUL, which is no part of the file text.
    ASSERT_TRUE(netrc_parse(text, sizeof text - 1, "bbs", "f", &entry, &why));
    netrc_wipe(&entry);
    // The whole array is compared, not a C string: clearing just the first byte would make the
    // password look empty while "ECRET1" stayed in memory.
    EXPECT_EQ(std::string(entry.password, sizeof entry.password), std::string(sizeof entry.password, '\0'));
    EXPECT_FALSE(entry.has_password);
}

// Gives each test a fresh directory as HOME, so netrc_lookup finds only the file the test wrote
// and the user's own ~/.netrc is never touched.
class NetrcFile : public ::testing::Test {
protected:
    std::string home;
    std::string saved_home;
    bool had_home = false;
    void SetUp() override {
        char dir[] = "/tmp/netrc-test-XXXXXX";
        home = mkdtemp(dir);
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* h = std::getenv("HOME")) {
            had_home = true;
            saved_home = h;
        }
        setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override {
        // The file has to go first, since rmdir removes only an empty directory. A test that left
        // no file makes unlink fail, which does no harm.
        unlink((home + "/.netrc").c_str());
        rmdir(home.c_str());
        if (had_home) setenv("HOME", saved_home.c_str(), 1);
    }
    void write_netrc(const std::string& text, mode_t mode) {
        std::string path = home + "/.netrc";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        // The mode given to open counts only when the file is created and is cut by the umask, so
        // chmod sets the exact mode under test.
        chmod(path.c_str(), mode);
    }
};

TEST_F(NetrcFile, OnlyAFileThatOthersCannotReadIsUsed) {
    const std::string text = "machine 127.0.0.1 login DL1ABC password SECRET1\n";
    struct mode_case {
        mode_t mode;
        // Any read or write bit for group or others refuses the file, even the write-only 0620 and
        // 0602. The owner's own bits do not matter: 0400 and 0700 are both used.
        bool used;
    } cases[] = {{0600, true}, {0400, true}, {0700, true}, {0640, false}, {0604, false}, {0620, false}, {0602, false}};
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.mode);
        write_netrc(text, c.mode);
        netrc_entry entry;
        std::string why;
        ASSERT_EQ(netrc_lookup("127.0.0.1", &entry, &why), c.used) << why;
        if (c.used) {
            EXPECT_STREQ(entry.login, "DL1ABC");
        } else {
            EXPECT_EQ(why, home + "/.netrc may be read by others; it holds passwords (chmod 600 " + home + "/.netrc)");
        }
    }
}

TEST_F(NetrcFile, MissingFileMissingHomeAndADirectorySayWhy) {
    netrc_entry entry;
    std::string why;
    EXPECT_FALSE(netrc_lookup("bbs", &entry, &why));
    // The tail is the system's own text for ENOENT, so this comparison expects untranslated
    // messages.
    EXPECT_EQ(why, home + "/.netrc: No such file or directory");
    mkdir((home + "/.netrc").c_str(), 0700);
    EXPECT_FALSE(netrc_lookup("bbs", &entry, &why));
    EXPECT_EQ(why, home + "/.netrc is not a regular file");
    // TearDown's unlink does not remove a directory, so it is removed here; otherwise the final
    // rmdir would fail and leave the test's home behind.
    rmdir((home + "/.netrc").c_str());
    // Comes last because the checks above need HOME; TearDown puts the user's value back.
    unsetenv("HOME");
    EXPECT_FALSE(netrc_lookup("bbs", &entry, &why));
    EXPECT_NE(why.find("HOME is not set"), std::string::npos);
}

}  // namespace
