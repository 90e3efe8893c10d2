#include <gtest/gtest.h>

#include <string>

#include "core/fs.h"

namespace {

// Every caller (vault files, watched folders, step paths, module paths) relies
// on exactly one "/" between the parts and on an empty base adding none.
TEST(JoinPath, PutsExactlyOneSlashBetweenTheParts) {
    struct Case {
        const char* base;
        const char* name;
        const char* joined;
    };
    const Case cases[] = {
        {"/vault", "Work", "/vault/Work"},
        {"/vault/", "Work", "/vault/Work"},      // a folder given with its slash
        {"", "Work/a.tv", "Work/a.tv"},          // relative to the current folder
        {"/", "etc", "/etc"},                    // the root is not doubled
        {"/vault", "", "/vault/"},               // the folder as a prefix of its children
        {"/vault/", "", "/vault/"},
        {"", "", ""},
        {"vault//", "a", "vault//a"},            // only the joint is looked at
        {"/vault", "/abs", "/vault//abs"},       // the name is taken as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavrin::join_path(c.base, c.name), c.joined) << '"' << c.base << "\" + \"" << c.name << '"';
}

}  // namespace
