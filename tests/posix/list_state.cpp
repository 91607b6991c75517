// The state files on the real file system: a save and a load, and a disk
// that fills up during a save (a file size limit on this process stands for
// the full disk: writes past it fail as they would with no space left).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "list/fetch_list.h"
#include "list/state.h"
#include "posix_support.h"

namespace {

class StateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/boxget-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        control_path = dir + "/BOXGET.CTL";
        pending_path = dir + "/BOXGET.LST";
        settings.control_file = control_path.data();
        settings.pending_file = pending_path.data();
        std::strcpy(settings.connect_line, "C DB0XYZ\n");
        std::memset(&lists.control_record, 0, sizeof lists.control_record);
        for (int i = 0; i < 40; ++i) std::snprintf(slots[i], LIST_SLOT, "%d P 100 DL1ABC WW Subject\n", 400 - i);
        lists.new_list = slots;
        lists.pending_list = nullptr;
        lists.control_record.new_count = 40;
        set_last_number(400);
        std::strcpy(lists.control_record.bbs_call, "DB0XYZ\n");
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void put(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
    std::string listing() {
        std::string command = "ls -A '" + dir + "' > '" + dir + ".ls'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::string names = contents(dir + ".ls");
        std::remove((dir + ".ls").c_str());
        return names;
    }
    // save_state with this process's files limited to `limit` bytes.
    result_code save_with_file_limit(rlim_t limit) {
        struct rlimit saved;
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        small.rlim_cur = limit;
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        result_code code = save_state();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        return code;
    }
    std::string dir, control_path, pending_path;
    list_slot slots[40];
};

TEST_F(StateFiles, SaveThenLoad) {
    ASSERT_EQ(save_state(), RC_OK);
    EXPECT_EQ(contents(control_path).size(), 128u);
    EXPECT_EQ(contents(pending_path).substr(0, 30), "400 P 100 DL1ABC WW Subject\r\n3");
    EXPECT_EQ(listing(), "BOXGET.CTL\nBOXGET.LST\n");

    std::memset(&lists.control_record, 0, sizeof lists.control_record);
    ASSERT_EQ(load_state(), RC_OK);
    EXPECT_EQ(last_number(), 400);
    ASSERT_EQ(+lists.control_record.pending_count, 40);
    EXPECT_STREQ(lists.pending_list[39], "361 P 100 DL1ABC WW Subject\n");
}

TEST_F(StateFiles, FullDiskKeepsThePreviousFiles) {
    struct full_case {
        rlim_t limit;
        result_code code;
    };
    const full_case cases[] = {
        {100, RC_CTL_WRITE},      // not even the record fits
        {500, RC_PENDING_WRITE},  // the record fits, the list (over 1000 bytes) does not
    };
    for (const full_case& c : cases) {
        SCOPED_TRACE(c.limit);
        put(control_path, "old record");
        put(pending_path, "300 P\r\n");
        EXPECT_EQ(save_with_file_limit(c.limit), c.code);
        EXPECT_EQ(contents(control_path), "old record");
        EXPECT_EQ(contents(pending_path), "300 P\r\n");
        EXPECT_EQ(listing(), "BOXGET.CTL\nBOXGET.LST\n");
    }
}

// A FIFO, a directory or a dangling link where a state file belongs is
// refused with the code of a file that cannot be opened, at once (a FIFO
// would block the open for ever), and left as it is.
TEST_F(StateFiles, StatePathThatIsNoRegularFileIsRefused) {
    ASSERT_EQ(save_state(), RC_OK);
    struct refused_case {
        const char* what;
        bool pending;  // else the control file
        result_code code;
    };
    const refused_case cases[] = {
        {"fifo", true, RC_PENDING_READ}, {"fifo", false, RC_CTL_READ},        {"dir", true, RC_PENDING_READ},
        {"dir", false, RC_CTL_READ},     {"dangling", true, RC_PENDING_READ}, {"dangling", false, RC_CTL_READ},
    };
    std::string saved_control = contents(control_path);
    for (const refused_case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.pending ? " pending" : " control"));
        const std::string& target = c.pending ? pending_path : control_path;
        std::string kept = target + ".kept";
        ASSERT_EQ(rename(target.c_str(), kept.c_str()), 0);
        std::string what = c.what;
        int planted = what == "fifo"  ? mkfifo(target.c_str(), 0600)
                      : what == "dir" ? mkdir(target.c_str(), 0700)
                                      : symlink((dir + "/nowhere").c_str(), target.c_str());
        ASSERT_EQ(planted, 0);

        EXPECT_EQ(posix_test::in_child([] { return static_cast<int>(load_state()); }), c.code)
            << "128 + 14: the load blocked";
        struct stat info;
        EXPECT_EQ(lstat(target.c_str(), &info), 0);
        std::remove(target.c_str());
        ASSERT_EQ(rename(kept.c_str(), target.c_str()), 0);
    }
    EXPECT_EQ(contents(control_path), saved_control);
}

// Links planted at PATH.new are replaced, not followed: their targets keep
// what they held.
TEST_F(StateFiles, SaveFollowsNoLinkAtTheNewFiles) {
    std::string victim = dir + "/victim";
    put(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), (control_path + ".new").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (pending_path + ".new").c_str()), 0);
    ASSERT_EQ(save_state(), RC_OK);
    EXPECT_EQ(contents(victim), "precious");
    EXPECT_EQ(contents(control_path).size(), 128u);
    EXPECT_EQ(contents(pending_path).substr(0, 29), "400 P 100 DL1ABC WW Subject\r\n");
    EXPECT_EQ(listing(), "BOXGET.CTL\nBOXGET.LST\nvictim\n");
}

}  // namespace
