// Files on the real file system, in a fresh temporary directory.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "posix_support.h"

namespace {

// Gives each test an empty directory of its own and deletes it afterwards. put writes through the
// platform calls while contents reads with a standard stream, so what is stored gets checked
// without the platform's own reading code.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/boxget-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) { return dir + "/" + name; }
    std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The ASSERT macros return from the function they stand in, which must therefore return void;
    // a failure here ends put, not the calling test.
    void put(const std::string& file, const std::string& bytes) {
        plat_file f = plat_create(file.c_str(), PLAT_BINARY);
        ASSERT_NE(f, PLAT_NO_FILE);
        ASSERT_EQ(plat_write(f, bytes.data(), static_cast<long>(bytes.size())), 0);
        ASSERT_EQ(plat_close(f), 0);
    }
    std::string dir;
};

TEST_F(Files, TextModeStoresEachLineFeedAsCrLfAndBinaryModeAsItIs) {
    // A CR already there gets no special treatment: b CR LF is stored as b CR CR LF. The 1500 line
    // feeds double to 3000 bytes, so 1506 bytes in become 3009 in the file.
    const std::string lines = "a\nb\r\n\n" + std::string(1500, '\n');
    std::string stored = "a\r\nb\r\r\n\r\n";
    for (int i = 0; i < 1500; ++i) stored += "\r\n";
    std::string text_path = path("text.lst");
    plat_file f = plat_create(text_path.c_str(), PLAT_TEXT);
    ASSERT_NE(f, PLAT_NO_FILE);
    ASSERT_EQ(plat_write(f, lines.data(), static_cast<long>(lines.size())), 0);
    ASSERT_EQ(plat_close(f), 0);
    EXPECT_EQ(contents(text_path), stored);

    put(path("binary.msg"), lines);
    EXPECT_EQ(contents(path("binary.msg")), lines);
}

TEST_F(Files, AppendCreatesOrAddsAtTheEndAndCreateTruncates) {
    std::string file = path("pending.lst");
    for (int round = 0; round < 2; ++round) {
        plat_file f = plat_append(file.c_str(), PLAT_TEXT);
        ASSERT_NE(f, PLAT_NO_FILE);
        // The position starts at the end of the file and counts stored bytes: three bytes with one
        // line feed take four, so the second round begins at 4 and ends at 8.
        EXPECT_EQ(plat_tell(f), round * 4L);
        ASSERT_EQ(plat_write(f, "x\ny", 3), 0);
        EXPECT_EQ(plat_tell(f), round * 4L + 4);
        ASSERT_EQ(plat_close(f), 0);
    }
    EXPECT_EQ(contents(file), "x\r\nyx\r\ny");
    put(file, "z");
    EXPECT_EQ(contents(file), "z");
}

TEST_F(Files, ReadLineReadTellAndSeek) {
    std::string file = path("BOXGET.CNF");
    // The length is given because a string built from the literal alone would stop at the NUL: 7 +
    // 7 + 4 = 18 bytes.
    put(file, std::string("first\r\nsec\0nd\nlast", 18));
    plat_file f = plat_open_read(file.c_str());
    ASSERT_NE(f, PLAT_NO_FILE);
    EXPECT_EQ(plat_size(f), 18);
    char line[8];
    EXPECT_EQ(plat_read_line(f, line, sizeof line), 7);
    EXPECT_STREQ(line, "first\r\n");
    // The position has to follow the lines handed out, even if more has been read ahead; the seek
    // below comes back to it.
    long second = plat_tell(f);
    EXPECT_EQ(second, 7);
    // A NUL is a byte like others, so the count and not strlen tells the length; the next call
    // goes on with the rest of the cut line.
    EXPECT_EQ(plat_read_line(f, line, 5), 4);  // size - 1 bytes at most
    EXPECT_EQ(std::string(line, 4), std::string("sec\0", 4));
    EXPECT_EQ(plat_read_line(f, line, sizeof line), 3);
    EXPECT_STREQ(line, "nd\n");
    EXPECT_EQ(plat_read_line(f, line, sizeof line), 4);
    EXPECT_STREQ(line, "last");
    // 0 is the end of the file, as distinct from -1 for an error.
    EXPECT_EQ(plat_read_line(f, line, sizeof line), 0);
    EXPECT_EQ(plat_tell(f), 18);

    ASSERT_EQ(plat_seek(f, second), 0);
    char rest[32];
    EXPECT_EQ(plat_read(f, rest, sizeof rest), 11);
    EXPECT_EQ(std::string(rest, 11), std::string("sec\0nd\nlast", 11));
    EXPECT_EQ(plat_read(f, rest, sizeof rest), 0);
    EXPECT_EQ(plat_write(f, "no", 2), -1);  // opened for reading
    EXPECT_EQ(plat_close(f), 0);
    EXPECT_EQ(plat_close(f), -1);
}

TEST_F(Files, ErrorsAreReported) {
    // Each failure with the reason that standard error gives for it.
    EXPECT_EQ(plat_open_read(path("missing").c_str()), PLAT_NO_FILE);
    EXPECT_STREQ(plat_file_error(), "No such file or directory");
    EXPECT_EQ(plat_open_read(dir.c_str()), PLAT_NO_FILE);
    EXPECT_STREQ(plat_file_error(), "Is a directory");
    EXPECT_EQ(plat_create(path("no/such/dir").c_str(), PLAT_BINARY), PLAT_NO_FILE);
    EXPECT_STREQ(plat_file_error(), "No such file or directory");
    EXPECT_EQ(plat_create("", PLAT_BINARY), PLAT_NO_FILE);
    EXPECT_EQ(plat_make_dir(path("no/such/maildir").c_str()), -1);
    EXPECT_STREQ(plat_file_error(), "No such file or directory");
    put(path("plain"), "x");
    // mkdir alone would say that the file exists; the reason wanted here is that it is no
    // directory.
    EXPECT_EQ(plat_make_dir(path("plain").c_str()), -1);
    EXPECT_STREQ(plat_file_error(), "Not a directory");
    // Opening a device succeeds for the system, so this reason is the platform layer's own
    // wording, not one from strerror.
    EXPECT_EQ(plat_open_read("/dev/zero"), PLAT_NO_FILE);
    EXPECT_STREQ(plat_file_error(), "not a regular file");

    // A full disk fails the write that meets it.
    for (plat_file_mode mode : {PLAT_BINARY, PLAT_TEXT}) {
        // /dev/full opens like a file but answers a write with no space left, so plat_write itself
        // must report it and not leave it to plat_close.
        plat_file full = plat_append("/dev/full", mode);
        ASSERT_NE(full, PLAT_NO_FILE);
        EXPECT_EQ(plat_write(full, "a\nb", 3), -1);
        char line[4];
        EXPECT_EQ(plat_read_line(full, line, sizeof line), -1);  // opened for writing
        plat_close(full);
    }
    EXPECT_EQ(plat_remove(path("missing").c_str()), -1);
    EXPECT_EQ(plat_rename(path("missing").c_str(), path("other").c_str()), -1);
    EXPECT_EQ(plat_truncate(path("missing").c_str(), 0), -1);
}

TEST_F(Files, MissingOnlyWhenNothingIsThere) {
    std::string file = path("control.dat");
    put(file, "record");
    EXPECT_TRUE(plat_file_missing(path("missing").c_str()));
    EXPECT_TRUE(plat_file_missing((file + "/below").c_str()));  // a file is no directory
    EXPECT_FALSE(plat_file_missing(file.c_str()));
    EXPECT_FALSE(plat_file_missing(dir.c_str()));
}

TEST_F(Files, RenameReplacesTruncateShortensRemoveDeletes) {
    std::string control = path("control.dat");
    std::string fresh = path("control.new");
    put(control, "old record");
    put(fresh, "new record");
    ASSERT_EQ(plat_rename(fresh.c_str(), control.c_str()), 0);
    EXPECT_EQ(contents(control), "new record");
    EXPECT_NE(access(fresh.c_str(), F_OK), 0);

    ASSERT_EQ(plat_truncate(control.c_str(), 3), 0);
    EXPECT_EQ(contents(control), "new");
    EXPECT_EQ(plat_truncate(control.c_str(), -1), -1);

    ASSERT_EQ(plat_remove(control.c_str()), 0);
    EXPECT_NE(access(control.c_str(), F_OK), 0);
}

using posix_test::in_child;

// Creating over a link must put a new file at that name: writing through it would change victim,
// or make nowhere.
TEST_F(Files, CreateNeverFollowsOrReusesWhatIsPlantedAtThePath) {
    std::string victim = path("victim");
    put(victim, "precious");
    std::string linked = path("BOXGET.TMP");
    ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
    std::string hard = path("BOXGET.CTL.new");
    ASSERT_EQ(link(victim.c_str(), hard.c_str()), 0);
    std::string dangling = path("1234.new");
    ASSERT_EQ(symlink(path("nowhere").c_str(), dangling.c_str()), 0);

    for (const std::string& planted : {linked, hard, dangling}) {
        plat_file f = plat_create(planted.c_str(), PLAT_BINARY);
        ASSERT_NE(f, PLAT_NO_FILE) << planted;
        ASSERT_EQ(plat_write(f, "mine", 4), 0);
        ASSERT_EQ(plat_close(f), 0);
        struct stat info;
        // lstat looks at the name itself, where stat would follow a symbolic link left in place. A
        // link count of 1 shows that the file is not shared with victim.
        ASSERT_EQ(lstat(planted.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1) << planted;
        EXPECT_EQ(contents(planted), "mine");
    }
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_NE(access(path("nowhere").c_str(), F_OK), 0);
}

// A FIFO has no writer (or no reader): opening it as a file would wait for
// ever.  It is refused at once, and the FIFO is left where it is.
TEST_F(Files, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    std::string fifo = path("BOXGET.PND");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(in_child([&] { return plat_open_read(fifo.c_str()) == PLAT_NO_FILE ? 0 : 1; }), 0);
    EXPECT_EQ(in_child([&] { return plat_append(fifo.c_str(), PLAT_TEXT) == PLAT_NO_FILE ? 0 : 1; }), 0);
    // plat_create replaces links and plain files, but a FIFO must stay, as the lstat below
    // confirms.
    EXPECT_EQ(in_child([&] { return plat_create(fifo.c_str(), PLAT_TEXT) == PLAT_NO_FILE ? 0 : 1; }), 0);
    struct stat info;
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(plat_create(dir.c_str(), PLAT_BINARY), PLAT_NO_FILE);
    EXPECT_EQ(plat_open_read("/dev/zero"), PLAT_NO_FILE);
    // A list file may be sent to a device.
    plat_file null_device = plat_append("/dev/null", PLAT_TEXT);
    EXPECT_NE(null_device, PLAT_NO_FILE);
    plat_close(null_device);
}

TEST_F(Files, RenameNewNeverReplacesWhatIsThere) {
    std::string part = path("1234.new");
    std::string taken = path("1234");
    put(part, "new text");
    put(taken, "stored text");
    // Without permissions the file can't be opened by an ordinary user, but its name is still
    // taken. The mode comes back below so that contents can read it.
    chmod(taken.c_str(), 0);
    EXPECT_EQ(plat_rename_new(part.c_str(), taken.c_str()), -1);
    // A check that follows links would find nothing at this name; the link itself counts as being
    // there.
    std::string dangling = path("1235");
    ASSERT_EQ(symlink(path("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(plat_rename_new(part.c_str(), dangling.c_str()), -1);
    EXPECT_FALSE(plat_file_missing(dangling.c_str()));
    chmod(taken.c_str(), 0600);
    EXPECT_EQ(contents(taken), "stored text");
    EXPECT_EQ(contents(part), "new text");

    std::string free_name = path("1234.1");
    ASSERT_EQ(plat_rename_new(part.c_str(), free_name.c_str()), 0);
    EXPECT_EQ(contents(free_name), "new text");
    EXPECT_NE(access(part.c_str(), F_OK), 0);
}

// Under a file-size limit (ulimit -f) the write past it fails, as on a full
// disk, and the process lives on to cut the file back.
TEST_F(Files, FileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    std::string mbx = path("MAIL.MBX");
    // Runs in a child because the limit holds for the whole process and an ordinary one can't
    // raise its hard limit again. The results 2, 3 and 4 tell which step failed.
    int status = in_child([&] {
        // The default action of SIGXFSZ ends the process; setting it here makes sure that
        // surviving is the platform layer's doing and not inherited.
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small = {100, 100};
        setrlimit(RLIMIT_FSIZE, &small);
        plat_file f = plat_append(mbx.c_str(), PLAT_BINARY);
        if (f == PLAT_NO_FILE) return 2;
        std::string record(150, 'x');
        // 100 of the 150 bytes fit before the limit, so a partly stored record must still count as
        // a failure; the truncation then removes it.
        if (plat_write(f, record.data(), static_cast<long>(record.size())) != -1) return 3;
        plat_close(f);
        return plat_truncate(mbx.c_str(), 0) == 0 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(mbx), "");
}

}  // namespace

namespace {

// A lock on a file or a directory that another process holds is waited for
// within the bound; once that process lets go it is taken; nothing at the
// path is said on standard error.
TEST_F(Files, LockOnAPathWaitsForAnotherProcess) {
    put(path("box.mbx"), "records");
    for (const std::string& target : {path("box.mbx"), dir}) {
        SCOPED_TRACE(target);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            // A bound of 0 tries without waiting. The lock is not released by hand: it goes when
            // the child ends, after 1.5 s, well within the five seconds the parent allows below.
            int lock = plat_lock_path(target.c_str(), 0);
            char byte = lock >= 0 ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            usleep(1500 * 1000);
            _exit(0);
        }
        char byte = 0;
        // Blocks until the child has its answer, so the attempts below can't come before the lock
        // is held.
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        close(ready[1]);
        ASSERT_EQ(byte, 'y');
        // -2 means that the bound ran out, -1 below that the path can't be locked at all.
        EXPECT_EQ(plat_lock_path(target.c_str(), 0), -2) << "held by the other process";
        int lock = plat_lock_path(target.c_str(), 5);
        EXPECT_GE(lock, 0) << "taken once the other process ended";
        plat_unlock(lock);
        waitpid(holder, nullptr, 0);
    }
    std::string errors = posix_test::capture_fd(2, [&] { EXPECT_EQ(plat_lock_path(path("none").c_str(), 1), -1); });
    EXPECT_EQ(errors, "boxget: " + path("none") + ": No such file or directory\n");
    EXPECT_TRUE(plat_file_missing(path("none").c_str())) << "nothing is made";
}

}  // namespace
