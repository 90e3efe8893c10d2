/*
 * Checks paint_on_cpu against a table of cases, each with the user's own choice or none and a
 * scratch dri folder holding the listed device files: CPU painting is expected only with no choice
 * set and no renderD node present.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/paint_mode.h"
#include "support/temp_dir.h"

using namespace tavrin;
using tavrin::testing::TempDir;

TEST(PaintMode, CpuOnlyWithoutARenderNodeAndWithoutTheUsersOwnChoice) {
    struct Case {
        const char* what;
        const char* user_choice;
        std::vector<std::string> nodes;
        // Whether the dri folder is created at all; the cases that leave it out list no nodes.
        bool folder;
        bool cpu;
    } cases[] = {
        {"no /dev/dri", nullptr, {}, false, true},
        {"an empty /dev/dri", nullptr, {}, true, true},
        {"a display-only card", nullptr, {"card0"}, true, true},
        {"a GPU", nullptr, {"card0", "renderD128"}, true, false},
        {"a second GPU's node only", nullptr, {"renderD129"}, true, false},
        {"the user asked for GPU painting", "0", {}, false, false},
        {"the user asked for CPU painting", "1", {}, false, false},
        {"the user set it empty", "", {"card0"}, true, false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        ASSERT_FALSE(tmp.path().empty());
        const std::filesystem::path dri = tmp / "dri";
        if (c.folder) std::filesystem::create_directory(dri);
        // Each node becomes a one-byte regular file, so its name exists in the folder.
        for (const auto& node : c.nodes) std::ofstream(dri / node).put('\0');
        // c.what names the failing case in the message.
        EXPECT_EQ(paint_on_cpu(c.user_choice, dri), c.cpu) << c.what;
    }
}
