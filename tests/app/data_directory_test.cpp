// Where the program looks for its data, in order, and the folders it names
// when none holds them.

#include "app/data_directory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;

// A folder that holds the data: both subfolders.
void makeData(const fs::path& folder) {
    fs::create_directories(folder / "Textures");
    fs::create_directories(folder / "Sounds");
}

// An install tree under root: bin/ and the data beside it, plus a build-tree
// data/ folder, a --data folder, an environment folder and the configured one.
struct Places {
    fs::path requested, environment, buildTree, installTree, configured;
};

class DataDirectory : public testing::Test {
protected:
    DataDirectory()
        : places{folder / "requested", folder / "environment", folder / "bin" / "data",
                 (folder / "share" / "velmora"), folder / "configured"} {
        fs::create_directories(folder / "bin");
    }

    // The search without --data.
    app::DataLookup find() const {
        return app::findDataDirectory({"", places.environment, folder / "bin", places.configured});
    }

    test_support::TemporaryDirectory folder;
    Places places;
};

TEST_F(DataDirectory, TakesTheFirstPlaceThatHoldsTheData) {
    struct Case {
        const char* what;
        std::vector<fs::path Places::*> holding;
        fs::path Places::*expected;
    };
    const std::vector<Case> cases = {
        {"VELMORA_DATA first",
         {&Places::environment, &Places::buildTree, &Places::installTree},
         &Places::environment},
        {"then data/ beside the program",
         {&Places::buildTree, &Places::installTree, &Places::configured},
         &Places::buildTree},
        {"then ../share/velmora",
         {&Places::installTree, &Places::configured},
         &Places::installTree},
        {"then the configured folder", {&Places::configured}, &Places::configured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (fs::path Places::*place :
             {&Places::requested, &Places::environment, &Places::buildTree, &Places::installTree,
              &Places::configured})
            fs::remove_all(places.*place);
        for (fs::path Places::*place : c.holding) makeData(places.*place);
        const app::DataLookup lookup = find();
        ASSERT_TRUE(lookup.directory);
        EXPECT_EQ(*lookup.directory, (places.*c.expected).lexically_normal());
    }
}

// A folder given with --data is the only one tried: data elsewhere would hide
// a mistyped folder.
TEST_F(DataDirectory, AFolderGivenOnTheCommandLineIsTheOnlyOneTried) {
    makeData(places.environment);
    makeData(places.buildTree);
    const app::DataSearch search{places.requested, places.environment, folder / "bin",
                                 places.configured};
    app::DataLookup lookup = app::findDataDirectory(search);
    EXPECT_FALSE(lookup.directory);
    EXPECT_EQ(lookup.tried, std::vector<fs::path>{places.requested});
    EXPECT_EQ(app::dataNotFoundLine(lookup),
              "ERROR: No folder holds the demo's data (Textures/ and Sounds/); tried: " +
                  places.requested.string());
    makeData(places.requested);
    lookup = app::findDataDirectory(search);
    ASSERT_TRUE(lookup.directory);
    EXPECT_EQ(*lookup.directory, places.requested.lexically_normal());
}

TEST_F(DataDirectory, AFolderNeedsBothTexturesAndSounds) {
    fs::create_directories(places.environment / "Sounds");
    // A file named like a folder does not count either.
    fs::create_directories(places.buildTree / "Textures");
    std::ofstream(places.buildTree / "Sounds") << "not a folder";
    makeData(places.configured);
    const app::DataLookup lookup = find();
    ASSERT_TRUE(lookup.directory);
    EXPECT_EQ(*lookup.directory, places.configured.lexically_normal());
}

TEST_F(DataDirectory, NamesEveryFolderTriedOnceInOrderWhenNoneHoldsTheData) {
    const app::DataLookup lookup = find();
    EXPECT_FALSE(lookup.directory);
    const std::vector<fs::path> expected = {places.environment, places.buildTree,
                                            places.installTree.lexically_normal(),
                                            places.configured};
    EXPECT_EQ(lookup.tried, expected);
    EXPECT_EQ(app::dataNotFoundLine(lookup),
              "ERROR: No folder holds the demo's data (Textures/ and Sounds/); tried: " +
                  places.environment.string() + ", " + places.buildTree.string() + ", " +
                  places.installTree.string() + ", " + places.configured.string());
}

// Unset places are skipped, and the configured folder seen again through the
// program's own ../share/velmora is named once.
TEST_F(DataDirectory, SkipsUnsetPlacesAndRepeats) {
    const app::DataLookup lookup = app::findDataDirectory(
        {"", "", folder / "bin", folder / "bin" / ".." / "share" / "velmora"});
    EXPECT_FALSE(lookup.directory);
    const std::vector<fs::path> expected = {places.buildTree,
                                            places.installTree.lexically_normal()};
    EXPECT_EQ(lookup.tried, expected);
}

TEST(DataDirectoryConfiguration, LooksBesideTheProgramsBinFolder) {
    EXPECT_EQ(app::relativeDataDirectory(), fs::path("../share/velmora"));
    EXPECT_TRUE(app::installedDataDirectory().is_absolute());
    EXPECT_EQ(app::installedDataDirectory().filename(), "velmora");
}

}  // namespace
