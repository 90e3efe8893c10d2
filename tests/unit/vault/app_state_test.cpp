#include "vault/app_state.h"
#include "vault/config_files.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

using namespace tavrin;
using tavrin::testing::put;
using tavrin::testing::TempDir;

struct SettingsCase {
    const char* name;
    std::string text;
    std::string vault;  // "" means: falls back to the configuration folder
};

class VaultSettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(VaultSettingsFile, ChoosesTheVault) {
    TempDir config;
    put(config / "settings.json", GetParam().text);
    AppState state(config.path());
    EXPECT_EQ(state.config_dir(), config.path());
    EXPECT_EQ(state.vault_dir(), GetParam().vault.empty() ? config.path() : GetParam().vault);
    EXPECT_TRUE(state.cached_shortcuts().empty());
    EXPECT_FALSE(state.watching());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VaultSettingsFile,
    ::testing::Values(
        SettingsCase{"Object", R"({"vaultDir": "/v/x"})", "/v/x"},
        SettingsCase{"ObjectWithOtherKeys", R"({"a": [1, {"b": null}], "vaultDir": "/v/x", "VaultDir": 5})", "/v/x"},
        SettingsCase{"OneElementArray", "\n [\"/v/y\"] \r\n\t", "/v/y"},
        SettingsCase{"BlanksKept", R"({"vaultDir": "  /v/z "})", "  /v/z "},
        SettingsCase{"RelativePath", R"({"vaultDir": "rel/dir"})", "rel/dir"},
        SettingsCase{"EscapedText", R"({"vaultDir": "/v/\u00e9\/q"})", "/v/\xC3\xA9/q"},
        SettingsCase{"Null", R"({"vaultDir": null})", ""},
        SettingsCase{"Number", R"({"vaultDir": 5})", ""},
        SettingsCase{"Missing", R"({"other": "/v"})", ""},
        SettingsCase{"Twice", R"({"vaultDir": "/a", "vaultDir": "/b"})", ""},
        SettingsCase{"TrailingText", R"({"vaultDir": "/a"} x)", ""},
        SettingsCase{"TwoObjects", R"({"vaultDir": "/a"}{})", ""},
        SettingsCase{"EmptyArray", "[]", ""},
        SettingsCase{"TwoElementArray", R"(["/a", "/b"])", ""},
        SettingsCase{"BareString", R"("/a")", ""},
        SettingsCase{"Malformed", R"({"vaultDir": "/a",})", ""},
        SettingsCase{"NotUtf8", "{\"vaultDir\": \"/a\xFF\"}", ""},
        SettingsCase{"ByteOrderMark", "\xEF\xBB\xBF{\"vaultDir\": \"/a\"}", ""},
        SettingsCase{"EmptyFile", "", ""},
        SettingsCase{"EmptyPath", R"({"vaultDir": ""})", ""},
        SettingsCase{"PathWithNul", R"({"vaultDir": "/a\u0000b"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppStateSettings, NoOrUnreadableFileUsesTheConfigurationFolder) {
    TempDir config;
    EXPECT_EQ(std::make_unique<AppState>(config.path())->vault_dir(), config.path());
    std::filesystem::create_directory(config / "settings.json");  // a folder cannot be read
    EXPECT_EQ(std::make_unique<AppState>(config.path())->vault_dir(), config.path());
    EXPECT_FALSE(std::filesystem::exists(config / "missing"));
}

TEST(AppStateSettings, VaultDirFollowsTheLatestAssignment) {
    TempDir config;
    AppState state(config.path());
    state.set_vault_dir("/elsewhere");
    EXPECT_EQ(state.vault_dir(), "/elsewhere");
}

struct SecretsCase {
    const char* name;
    std::string text;
    std::map<std::string, std::string> vars;
};

class SecretsFile : public ::testing::TestWithParam<SecretsCase> {};

TEST_P(SecretsFile, Reads) {
    TempDir config;
    put(config / "secrets.json", GetParam().text);
    EXPECT_EQ(load_secure_variables(config.path()), GetParam().vars);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SecretsFile,
    ::testing::Values(
        SecretsCase{"Object", " {\"OPENAI_KEY\": \"sk-1\", \"b\": \"\"}\n", {{"OPENAI_KEY", "sk-1"}, {"b", ""}}},
        SecretsCase{"EmptyObject", "{}", {}},
        SecretsCase{"RepeatedNameKeepsLast", R"({"k": "1", "k": "2"})", {{"k", "2"}}},
        SecretsCase{"EmptyFile", "", {}},
        SecretsCase{"Array", R"(["k"])", {}},
        SecretsCase{"NumberValue", R"({"k": "1", "n": 5})", {}},
        SecretsCase{"NullValue", R"({"k": null})", {}},
        SecretsCase{"TrailingText", R"({"k": "1"} x)", {}},
        SecretsCase{"Malformed", R"({"k": "1")", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureVariables, MissingFileAndFreshReads) {
    TempDir config;
    EXPECT_TRUE(load_secure_variables(config.path()).empty());
    put(config / "secrets.json", R"({"a": "1"})");
    EXPECT_EQ(load_secure_variables(config.path()).at("a"), "1");
    put(config / "secrets.json", R"({"a": "2"})");
    EXPECT_EQ(load_secure_variables(config.path()).at("a"), "2");
}

}  // namespace
