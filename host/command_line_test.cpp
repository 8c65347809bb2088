// The command line: what each form asks for, and the one line of every refusal.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using host::CommandLine;
using A = CommandLine::Action;

// Puts the program's name in front because parsing starts at argv[1]. The list needs no null at
// its end, as argc bounds the loop.
CommandLine parse(std::vector<const char*> words) {
    words.insert(words.begin(), "quorvelandine");
    return host::parse_command_line(static_cast<int>(words.size()), words.data());
}

TEST(CommandLine, Forms) {
    struct Case {
        std::vector<const char*> words;
        A action;
        std::string directory;
    } cases[] = {
        {{}, A::menu, "."},
        {{"music"}, A::menu, "music"},
        {{"--", "-odd"}, A::menu, "-odd"},
        {{"-"}, A::menu, "-"},
        {{"-h"}, A::help, "."},
        {{"--help", "--bogus"}, A::help, "."}, // answered before anything after it
        {{"dir", "-V"}, A::version, "dir"},
        {{"--version"}, A::version, "."},
    };
    for (const auto& c : cases) {
        CommandLine cl = parse(c.words);
        EXPECT_EQ(cl.action, c.action) << c.words.size();
        // Help and version return before the words are sorted out, so directory is compared for
        // menus only.
        if (c.action == A::menu) {
            EXPECT_EQ(cl.directory, c.directory);
        }
    }
}

TEST(CommandLine, RenderTakesPiecesAndOneOutput) {
    CommandLine cl = parse({"--render", "A.MUS", "B.MUS", "-o", "out/"});
    EXPECT_EQ(cl.action, A::render);
    EXPECT_EQ(cl.render_files, (std::vector<std::string>{"A.MUS", "B.MUS"}));
    EXPECT_EQ(cl.render_out, "out/");
    // -o may come before --render, and the "-" after it is its value, not a second piece.
    cl = parse({"-o", "-", "--render", "A.MUS"});
    EXPECT_EQ(cl.action, A::render);
    EXPECT_EQ(cl.render_out, "-");
}

// Each refusal is one line that names what was wrong and points to --help.
TEST(CommandLine, RefusalsNameTheWordAndPointToHelp) {
    // named is a part of the error to look for; a quoted one also checks that the offending word
    // is put in quotation marks.
    struct Case {
        std::vector<const char*> words;
        const char* named;
    } cases[] = {
        {{"-x"}, "\"-x\""},
        {{"--colour"}, "\"--colour\""},
        {{"-o", "x.wav"}, "-o"},
        {{"--render"}, "FILE.MUS"},
        {{"--render", "A.MUS"}, "-o"},
        {{"--render", "A.MUS", "-o"}, "-o"},
        {{"--render", "A.MUS", "-o", "a", "-o", "b"}, "-o"},
        {{"--render", "A.MUS", "B.MUS", "-o", "-"}, "standard output"},
    };
    for (const auto& c : cases) {
        CommandLine cl = parse(c.words);
        EXPECT_EQ(cl.action, A::refuse) << c.named;
        EXPECT_NE(cl.error.find(c.named), std::string::npos) << cl.error;
        EXPECT_NE(cl.error.find("try 'quorvelandine --help'"), std::string::npos) << cl.error;
        EXPECT_EQ(cl.error.find('\n'), std::string::npos) << cl.error;
        // The name goes in front when the line is told, so never twice.
        EXPECT_NE(cl.error.rfind("quorvelandine", 0), 0u) << cl.error;
    }
}

// One directory is a menu; files, or one file, are played in turn.
TEST(CommandLine, PiecesAreADirectoryOrFiles) {
    // The table below keeps only pointers from c_str(), so both strings must outlive it.
    const std::string dir = std::filesystem::temp_directory_path().string();
    // A regular file found on common Unix systems; here it is only looked up with stat(), not
    // opened.
    const std::string file = "/etc/passwd";
    struct Case {
        std::vector<const char*> words;
        A action;
        const char* named; // in the refusal
    } cases[] = {
        {{}, A::menu, nullptr},
        {{dir.c_str()}, A::menu, nullptr},
        {{file.c_str()}, A::files, nullptr},
        {{file.c_str(), "--", file.c_str()}, A::files, nullptr},
        {{"/nonexistent-qv.MUS"}, A::refuse, "\"/nonexistent-qv.MUS\": No such file"},
        {{file.c_str(), "/nonexistent-qv.MUS"}, A::refuse, "\"/nonexistent-qv.MUS\""},
        {{file.c_str(), dir.c_str()}, A::refuse, "is a directory"},
    };
    for (const auto& c : cases) {
        CommandLine cl = parse(c.words);
        std::string error;
        // parse() leaves a single word as a menu and several as files, so the action expected in
        // the table is the one after this call.
        const bool ok = host::look_at_pieces(cl, error);
        EXPECT_EQ(ok, c.action != A::refuse) << error;
        // A refusal here comes back as false and error; cl.action does not become refuse, so it is
        // not compared.
        if (!ok) {
            EXPECT_NE(error.find(c.named), std::string::npos) << error;
            EXPECT_NE(error.find("try 'quorvelandine --help'"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(cl.action, c.action) << c.words.size();
        if (c.action == A::files) {
            // With one argument there is one file; the other case has three arguments, of which
            // "--" is dropped, leaving two.
            EXPECT_EQ(cl.files.size(), c.words.size() == 1 ? 1u : 2u);
        }
    }
}

TEST(CommandLine, DirectoryThatCannotBeUsedIsNamed) {
    std::string error;
    EXPECT_FALSE(host::enter_directory("/nonexistent-qv-dir", error));
    EXPECT_NE(error.find("/nonexistent-qv-dir"), std::string::npos);
    EXPECT_FALSE(host::enter_directory("/etc/passwd", error)); // not a directory
    EXPECT_NE(error.find("/etc/passwd"), std::string::npos);

    // The current directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    auto before = std::filesystem::current_path();
    auto dir = std::filesystem::temp_directory_path();
    EXPECT_TRUE(host::enter_directory(dir.string(), error)) << error;
    // canonical() resolves links and a trailing slash, since current_path() reports the resolved
    // path.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir));
    std::filesystem::current_path(before);
}

// Searches the finished text, so its parts may be reworded as long as these names stay in it.
TEST(CommandLine, UsageTellsEveryVariableAndTheManual) {
    std::string u = host::usage_text();
    for (const char* v :
         {"QUORVELANDINE_PORT", "QUORVELANDINE_CLOCK", "QUORVELANDINE_AUDIO",
          "QUORVELANDINE_DEVICE_LOG", "SDL_AUDIODRIVER", "man quorvelandine", "--render", "ESC"})
        EXPECT_NE(u.find(v), std::string::npos) << v;
    // The number here has to follow the project's version in CMakeLists.txt, from which QV_VERSION
    // comes.
    EXPECT_EQ(host::version_line("quorvelandine"), "quorvelandine 1.2\n");
}

} // namespace
