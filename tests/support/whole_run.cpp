/*
 * Runs the program's entry point once in a fresh state and collects its exit status, console text
 * and sent bytes. Files are copied out before the reset and put back after it, so one run can read
 * what an earlier one stored.
 */
#include "whole_run.h"

#include <map>

#include "fake_platform.h"
#include "run/entry.h"
#include "program_fixture.h"
#include "sim_link.h"

namespace {

std::map<std::string, std::string> saved_files() {
    std::map<std::string, std::string> files;
    for (const std::string& path : fake::fs_paths()) files[path] = *fake::fs_get(path);
    return files;
}

}  // namespace

whole_run run_boxget(sim::Line& line, const std::vector<std::string>& args, const std::function<void()>& prepare) {
    std::map<std::string, std::string> files = saved_files();
    reset_program();
    for (auto& [path, data] : files) fake::fs_put(path, data);
    attach_sim(line);
    if (prepare) prepare();

    std::vector<std::string> words{"boxget"};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers go into the strings of words, so words must not change from here on.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    whole_run result{};
    try {
        result.status = program_main(static_cast<int>(words.size()), argv.data());
    } catch (const fake::exit_called& exit) {
        result.status = exit.status;
    }
    result.console = fake::console();
    result.sent = fake::serial_sent();
    return result;
}
