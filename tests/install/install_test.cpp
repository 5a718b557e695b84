// The Debian packages as a user gets them: built by scripts/package (the
// Package.Build fixture; Package.Lintian checks them), unpacked with dpkg -x
// into a scratch directory, the programs run from there, and the README's
// example linked with each allocator through its pkg-config file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <X11/keysym.h>

#include "harness.h"
#include "programs.h"

using namespace vt;
namespace fs = std::filesystem;

namespace {

constexpr auto slow = std::chrono::seconds(180);

// Runs a shell command; its exit status, with its output kept for messages.
int sh(const std::string &command, std::string *output = nullptr, std::vector<std::string> env = {})
{
    Program p({.path = "/bin/sh", .args = {"-c", command + " 2>&1"}, .env = std::move(env)});
    const int status = p.wait_exit(slow);
    if (output)
        *output = p.out();
    return status;
}

// A terminal page as plain text: bold and underlined characters are struck
// over with a backspace, which takes back the character before it.
std::string without_overstrike(const std::string &page)
{
    std::string text;
    for (const char c : page) {
        if (c != '\b') {
            text += c;
            continue;
        }
        while (!text.empty() && (text.back() & 0xc0) == 0x80)  // a UTF-8 character's tail
            text.pop_back();
        if (!text.empty())
            text.pop_back();
    }
    return text;
}

// The README's C example and the command that compiles it, as a reader
// copies them: the first ```c block, and the indented cc line that uses
// pkg-config.
struct Example {
    std::string source, command;
};

Example readme_example()
{
    std::ifstream readme(VELMO_SOURCE_DIR "/README.md");
    Example e;
    bool in_block = false, block_done = false;
    for (std::string line; std::getline(readme, line);) {
        if (in_block && line == "```") {
            in_block = false;
            block_done = true;
        } else if (in_block) {
            e.source += line + "\n";
        } else if (line == "```c" && !block_done) {
            in_block = true;
        } else if (e.command.empty() && line.starts_with("    cc ") && line.find("pkg-config") != line.npos) {
            e.command = line.substr(4);
        }
    }
    return e;
}

class Package : public ::testing::Test {
protected:
    // The packages come from the Package.Build fixture; each test program
    // unpacks them once into a scratch directory of its own.
    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/velmo-package-XXXXXX";
        if (!mkdtemp(dir))
            return;
        scratch = dir;
        for (const auto &e : fs::directory_iterator(VELMO_PACKAGE_DIR)) {
            if (e.path().extension() != ".deb")
                continue;
            debs.push_back(e.path());
            if (sh("dpkg -x " + e.path().string() + " " + scratch + "/root") != 0)
                return;
        }
        usr = scratch + "/root/usr";
    }
    static void TearDownTestSuite()
    {
        if (!scratch.empty())
            fs::remove_all(scratch);
    }

    void SetUp() override
    {
        ASSERT_FALSE(debs.empty()) << "no package in " VELMO_PACKAGE_DIR;
        ASSERT_FALSE(usr.empty()) << "dpkg -x failed in " VELMO_PACKAGE_DIR;
    }

    // The package names in one of a package's relation fields (Depends,
    // Recommends), versions and alternatives aside.
    static std::vector<std::string> relations(const std::string &package, const std::string &field_name)
    {
        const auto deb = std::find_if(debs.begin(), debs.end(), [&](const fs::path &d) {
            return d.filename().string().starts_with(package + "_");
        });
        if (deb == debs.end()) {
            ADD_FAILURE() << "no package " << package;
            return {};
        }
        std::string field;
        EXPECT_EQ(sh("dpkg-deb -f " + deb->string() + " " + field_name, &field), 0) << field;
        std::vector<std::string> names;
        std::istringstream words(field);
        for (std::string word; words >> word;)
            if (word != "|" && word.front() != '(' && word.back() != ')')
                names.push_back(word.back() == ',' ? word.substr(0, word.size() - 1) : word);
        return names;
    }

    static inline std::string scratch, usr;
    static inline std::vector<fs::path> debs;
};

// What the packages' files need on a system that has nothing else: the
// programs' libraries (found by shlibdeps), the bitmaps velmo-gallery reads
// at run time, and for the allocators' header and pkg-config files Xlib's.
// The 9x15 font is the server's, recommended for a server on the same
// machine: an Xvfb installed without recommends lacks it.
TEST_F(Package, DependsOnWhatItsFilesUse)
{
    const struct {
        const char *package, *field, *needs;
    } needs[] = {
        {"velmo", "Depends", "libc6"},
        {"velmo", "Depends", "libx11-6"},
        {"velmo", "Depends", "xbitmaps"},
        {"velmo", "Recommends", "xfonts-base"},
        {"velmo-dev", "Depends", "libx11-dev"},
    };
    for (const auto &n : needs)
        EXPECT_TRUE(std::ranges::count(relations(n.package, n.field), n.needs))
            << n.package << " " << n.field << " " << n.needs;
}

TEST_F(Package, EveryProgramRunsFromTheUnpackedTree)
{
    for (const Subject &s : subjects) {
        XServer x;
        Program p({.path = usr + "/bin/" + s.name, .display = x.name(), .argv0 = s.name});
        const Window w = wait_for_window(x.dpy(), s.window);
        p.settle(x.dpy());
        move_into(x.dpy(), w, 2, 2);
        key(x.dpy(), XK_space);
        EXPECT_EQ(p.wait_exit(), 1) << s.name;
        EXPECT_EQ(p.err(), "") << s.name;
    }
}

// What man prints without a complaint: an ISO date in the title line, and
// nothing mandoc would warn about. Rendered for an ASCII terminal, a
// multiplication sign becomes the letter x, so it must stand apart from the
// words beside it ("red_max x red_mult", not "red_maxxred_mult").
TEST_F(Package, EveryManPageLintsCleanAndReadsOnAnAsciiTerminal)
{
    const std::string times = "\u00d7";
    for (const Subject &s : subjects) {
        const std::string page = usr + "/share/man/man1/" + s.name + ".1.gz";
        std::string out;
        EXPECT_EQ(sh("mandoc -T lint -W warning " + page, &out), 0) << out;
        EXPECT_EQ(out, "") << s.name;

        std::string utf8;
        ASSERT_EQ(sh("mandoc -T utf8 " + page, &utf8), 0) << utf8;
        std::istringstream words(without_overstrike(utf8));
        for (std::string word; words >> word;)
            EXPECT_TRUE(word.find(times) == std::string::npos || word == times) << s.name << ": " << word;
    }
}

// The README's example and command, with each allocator in turn, the
// pkg-config files found where the package put them.
TEST_F(Package, ReadmeExampleLinksEachAllocatorThroughPkgConfig)
{
    const Example example = readme_example();
    ASSERT_NE(example.source, "") << "no ```c block in the README";
    const std::string shared = "velmo-colors-shared";
    const auto at = example.command.find(shared);
    ASSERT_NE(at, std::string::npos) << "README's command: " << example.command;
    std::ofstream(scratch + "/main.c") << example.source;

    fs::path pkgconfig;
    for (const auto &e : fs::recursive_directory_iterator(usr + "/lib"))
        if (e.path().filename() == shared + ".pc")
            pkgconfig = e.path().parent_path();
    ASSERT_FALSE(pkgconfig.empty()) << "no " << shared << ".pc in the package";

    // In the scratch directory, as a user would with the package's
    // pkg-config files.
    const auto run = [&](const std::string &command, std::string *out) {
        return sh("cd " + scratch + " && " + command, out, {"PKG_CONFIG_PATH=" + pkgconfig.string()});
    };
    for (const std::string allocator : {"velmo-colors-shared", "velmo-colors-writable"}) {
        const std::string command = std::string(example.command).replace(at, shared.size(), allocator);
        std::string out;
        ASSERT_EQ(run(command, &out), 0) << command << "\n" << out;
        // Position-independent, so it links into a shared object as well.
        ASSERT_EQ(run("cc -shared -o colors.so $(pkg-config --libs " + allocator + ")", &out), 0) << out;

        XServer x;
        Program p({.path = scratch + "/main", .display = x.name(), .argv0 = "main"});
        ASSERT_EQ(p.wait_exit(), 0) << allocator << p.err();
        const auto lines = split_lines(p.out());
        ASSERT_FALSE(lines.empty()) << allocator;
        unsigned long border, background, foreground;
        ASSERT_EQ(sscanf(lines.back().c_str(), "border %lu, background %lu, foreground %lu", &border, &background,
                         &foreground),
                  3)
            << lines.back();
        const Colormap cmap = DefaultColormap(x.dpy(), 0);
        EXPECT_EQ(query_colors(x.dpy(), cmap, {border, background, foreground}),
                  (std::vector<Rgb>{lookup_color(x.dpy(), cmap, "Red"), lookup_color(x.dpy(), cmap, "Yellow"),
                                    lookup_color(x.dpy(), cmap, "Green")}))
            << allocator;
    }
}

}  // namespace
