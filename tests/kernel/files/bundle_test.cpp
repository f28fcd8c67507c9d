// Reading bundles: property lists (what is kept, what is passed over, what
// is no property list), the executable's place, and the architecture from
// an ELF header.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/files/bundle.h"
#include "tests/support/temp_tree.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Wraps the body in the usual declaration, document type and root element. The body goes in
// unescaped, so callers write their own entities and may pass broken markup on purpose.
std::string plist(const std::string &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">" +
           body + "</plist>";
}

TEST(BundlePlist, WhatIsReadAndWhatIsPassedOver)
{
    // Mixes text values at the top level with every kind of entry that must not end up among them:
    // a number, a nested dictionary, an array and a value without a key.
    const std::string text = plist(
        "<dict>"
        "<key>CFBundleExecutable</key><string>Foo</string>"
        "<key>CFBundleIdentifier</key><string>org.example.foo</string>"
        "<key>CFBundleVersion</key><integer>8</integer>"  // not text: passed over
        "<key>Nested</key><dict><key>inner</key><string>x</string></dict>"
        "<key>List</key><array><string>a</string><string>b</string></array>"
        "<key>VtlObjectProperties</key><dict>"
        "  <key>vtlfactoryexternal</key><string>yes</string>"
        "  <key>number</key><integer>1</integer>"
        "  <key>deep</key><dict><key>no</key><string>no</string></dict>"
        "  <key>mixed</key><string>a<b>B</b>c &amp; d</string>"
        "</dict>"
        "<string>a value without a key</string>"
        "<key>CFBundleExecutable</key><string>Bar</string>"
        "</dict>");
    bundle_plist out;
    ASSERT_TRUE(bundle_plist_read(text.data(), text.size(), out));
    // Only text directly under the root dictionary is kept, in file order and with repeats.
    // Neither "inner" nor the array's items leak in.
    EXPECT_EQ(out.strings, (Pairs{{"CFBundleExecutable", "Foo"},
                                  {"CFBundleIdentifier", "org.example.foo"},
                                  {"CFBundleExecutable", "Bar"}}));
    // The list holds both "Foo" and "Bar", and the lookup picks the later one.
    EXPECT_EQ(*bundle_plist_string(out, "CFBundleExecutable"), "Bar") << "the last of a repeated key";
    // A key whose value was passed over looks the same as a key that is absent.
    EXPECT_EQ(bundle_plist_string(out, "CFBundleVersion"), nullptr);
    // Filled from the text entries directly inside VtlObjectProperties. For "mixed", the text of
    // the inner element is joined in and the entity is decoded: "a", "B" and "c & d" give "aBc &
    // d".
    EXPECT_EQ(out.properties, (Pairs{{"vtlfactoryexternal", "yes"}, {"mixed", "aBc & d"}}));
}

TEST(BundlePlist, KeysAndValuesAreCutAtCharacterBoundaries)
{
    // 254 bytes then a two-byte character: the key keeps 254 bytes.
    const std::string key = std::string(254, 'k') + "\xc3\xa9" + "tail";
    // Longer than kBundleValueBytes, so the value is cut as well.
    const std::string value = std::string(600, 'v');
    const std::string text = plist("<dict><key>VtlObjectProperties</key><dict><key>" + key + "</key><string>" +
                                   value + "</string></dict></dict>");
    bundle_plist out;
    ASSERT_TRUE(bundle_plist_read(text.data(), text.size(), out));
    ASSERT_EQ(out.properties.size(), 1u);
    // Keeping byte 255 would leave the first half of the two-byte character, so the cut moves back
    // to 254.
    EXPECT_EQ(out.properties[0].first, std::string(254, 'k'));
    // Single-byte characters put a boundary at every byte, so the value is cut exactly at the
    // limit.
    EXPECT_EQ(out.properties[0].second, std::string(kBundleValueBytes, 'v'));
}

TEST(BundlePlist, WhatIsNoPropertyList)
{
    // The last two cases concern entities: a list that declares its own is refused even though it
    // is well-formed, and so is one that uses an undeclared entity.
    const std::string cases[] = {
        "",
        "plain text",
        "<dict><key>a</key><string>b</string></dict>",  // root is not "plist"
        plist("<dict><key>a</key><string>b</string>"),   // not closed
        "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><dict><key>a</key><string>&e;</string></dict></plist>",
        "<plist><dict><key>a</key><string>&undeclared;</string></dict></plist>",
    };
    for (const std::string &text : cases) {
        bundle_plist out;
        EXPECT_FALSE(bundle_plist_read(text.data(), text.size(), out)) << text;
        // A refusal must leave nothing half read in the output.
        EXPECT_TRUE(out.strings.empty() && out.properties.empty()) << text;
    }
    // An empty property list is one.
    const std::string empty = plist("");
    bundle_plist out;
    EXPECT_TRUE(bundle_plist_read(empty.data(), empty.size(), out));
    // The spaces alone reach the limit and the wrapper takes the text beyond it. Size is the only
    // reason to refuse this, since it is otherwise as empty as the list accepted above.
    const std::string huge = plist(std::string(kBundlePlistMaxBytes, ' '));
    EXPECT_FALSE(bundle_plist_read(huge.data(), huge.size(), out));
}

TEST(BundleOpen, TheExecutablesPlaceAndWhatRefusesABundle)
{
    kivtest::TempTree tree("kivbundle");
    ASSERT_TRUE(tree.ok());
    for (const char *folder : {"Plain.kvo/Contents", "Named.kvo/Contents", "Broken.kvo/Contents"})
        tree.make(folder);
    tree.write("Named.kvo/Contents/Info.plist",
               plist("<dict><key>CFBundleExecutable</key><string>Code</string></dict>"));
    // Neither element is closed, so a list is present but cannot be read. That refuses the bundle,
    // whereas a missing list does not.
    tree.write("Broken.kvo/Contents/Info.plist", "<plist><dict>");
    tree.make("NoContents.kvo");
    // Makes Info.plist itself a folder, so the name exists but is no file to read.
    tree.make("FolderPlist.kvo/Contents/Info.plist");
    // Executables named outside the bundle's Linux folder, or not at all.
    const std::pair<const char *, const char *> escapes[] = {
        {"Escape1.kvo", "../../evil"}, {"Escape2.kvo", ".."}, {"Escape3.kvo", ""}, {"Escape4.kvo", "a/b"}};
    for (const auto &[folder, named] : escapes) {
        tree.make(std::string(folder) + "/Contents");
        tree.write(std::string(folder) + "/Contents/Info.plist",
                   plist(std::string("<dict><key>CFBundleExecutable</key><string>") + named + "</string></dict>"));
    }

    // Reused for all the opens below, so each one must replace what the last one left.
    bundle_info info;
    // The trailing slash is dropped from the folder. Without a property list, the executable takes
    // the bundle's name without its extension, here "Plain".
    ASSERT_TRUE(bundle_open(tree.path("Plain.kvo/").c_str(), info));
    EXPECT_EQ(info.folder, tree.path("Plain.kvo"));
    EXPECT_EQ(info.executable, tree.path("Plain.kvo/Contents/Linux/Plain"));
    EXPECT_FALSE(info.hasplist);
    ASSERT_TRUE(bundle_open(tree.path("Named.kvo").c_str(), info));
    // No executable was created in any of these bundles: an open works out the place and does not
    // require a file there.
    EXPECT_EQ(info.executable, tree.path("Named.kvo/Contents/Linux/Code"));
    EXPECT_TRUE(info.hasplist);
    for (const char *refused : {"Broken.kvo", "NoContents.kvo", "FolderPlist.kvo", "Missing.kvo", "Escape1.kvo",
                                "Escape2.kvo", "Escape3.kvo", "Escape4.kvo"}) {
        EXPECT_FALSE(bundle_open(tree.path(refused).c_str(), info)) << refused;
        // The opens before this loop left a path in info, so a refusal has to clear it.
        EXPECT_TRUE(info.executable.empty()) << refused;
    }
}

// A bundle opened again reads what its property list says now: changed,
// replaced, broken or removed since the last open.
TEST(BundleOpen, AnOpenAfterTheListChangedReadsItAgain)
{
    kivtest::TempTree tree("kivbundle");
    ASSERT_TRUE(tree.ok());
    tree.make("Code.kvo/Contents");
    // The names are chosen for their length: "First" has 5 letters, "Second" and "Thirds" have 6
    // each. The second write therefore changes the file's size and the third does not.
    auto named = [](const std::string &name) {
        return plist("<dict><key>CFBundleExecutable</key><string>" + name + "</string></dict>");
    };
    const std::string list = "Code.kvo/Contents/Info.plist";
    bundle_info info;
    tree.write(list, named("First"));
    ASSERT_TRUE(bundle_open(tree.path("Code.kvo").c_str(), info));
    EXPECT_EQ(info.executable, tree.path("Code.kvo/Contents/Linux/First"));
    ASSERT_TRUE(bundle_open(tree.path("Code.kvo").c_str(), info));
    EXPECT_EQ(info.executable, tree.path("Code.kvo/Contents/Linux/First")) << "the same when unchanged";

    tree.write(list, named("Second"));  // another length
    ASSERT_TRUE(bundle_open(tree.path("Code.kvo").c_str(), info));
    EXPECT_EQ(info.executable, tree.path("Code.kvo/Contents/Linux/Second"));
    tree.write(list, named("Thirds"));  // the same length
    // With the length unchanged, only the time can give the change away. Two writes may fall
    // within one tick of the file system's clock, so the time is moved on by a full second.
    std::filesystem::last_write_time(tree.path(list),
                                     std::filesystem::last_write_time(tree.path(list)) + std::chrono::seconds(1));
    ASSERT_TRUE(bundle_open(tree.path("Code.kvo").c_str(), info));
    EXPECT_EQ(info.executable, tree.path("Code.kvo/Contents/Linux/Thirds"));
    tree.write(list, "<plist><dict>");
    // The list read before must not be used in place of one that is now broken.
    EXPECT_FALSE(bundle_open(tree.path("Code.kvo").c_str(), info));
    // Removing the list is no error: the open falls back to the folder's name, "Code", and forgets
    // "Thirds".
    std::filesystem::remove(tree.path(list));
    ASSERT_TRUE(bundle_open(tree.path("Code.kvo").c_str(), info));
    EXPECT_FALSE(info.hasplist);
    EXPECT_EQ(info.executable, tree.path("Code.kvo/Contents/Linux/Code"));
}

TEST(BundleArchitecture, FromTheElfHeader)
{
    // Builds a 64-byte ELF header with only the identification and the machine field filled in.
    // Word size 1 means 32 bits and 2 means 64; byte order 1 is little-endian and 2 is big-endian.
    auto header = [](unsigned char wordsize, unsigned char order, unsigned machine) {
        std::vector<unsigned char> h(64, 0);
        h[0] = 0x7f;
        h[1] = 'E';
        h[2] = 'L';
        h[3] = 'F';
        h[4] = wordsize;
        h[5] = order;
        h[6] = 1;
        // The machine field takes bytes 18 and 19, and the byte order decides which one is low.
        // Machine 21 in big-endian order puts 0 in byte 18 and 21 in byte 19.
        h[order == 2 ? 19 : 18] = machine & 0xff;
        h[order == 2 ? 18 : 19] = machine >> 8;
        return h;
    };
    // Used whole, as the start of a file, and cut to 19 bytes. The cut loses the second byte of
    // the machine field, so no architecture can be told.
    const std::vector<unsigned char> x86 = header(2, 1, 62);
    const struct {
        std::vector<unsigned char> bytes;
        std::vector<uint32_t> types;
    } cases[] = {
        {header(2, 1, 62), {kBundleArchX86_64}},
        {header(1, 1, 62), {7}},  // the x32 ABI: not this program's
        {header(1, 1, 3), {7}},
        {header(2, 1, 183), {0x0100000c}},
        {header(2, 2, 21), {0x01000012}},
        {header(3, 1, 62), {}},  // no such word size
        {std::vector<unsigned char>(x86.begin(), x86.begin() + 19), {}},
        {std::vector<unsigned char>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {}},
    };
    // The index is printed on failure because the rows have no names.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(bundle_architectures_of(cases[i].bytes.data(), cases[i].bytes.size()), cases[i].types) << i;
    // Leaves open what this machine gives, as long as it is not taken for x86-64.
    EXPECT_NE(bundle_architectures_of(header(2, 1, 40).data(), 64), std::vector<uint32_t>{kBundleArchX86_64});

    kivtest::TempTree tree("kivbundlearch");
    ASSERT_TRUE(tree.ok());
    // A real executable goes on after its header; the 4096 bytes that follow must not change the
    // answer.
    tree.write("code", std::string(x86.begin(), x86.end()) + std::string(4096, 'x'));
    tree.make("folder");
    EXPECT_EQ(bundle_architectures(tree.path("code")), std::vector<uint32_t>{kBundleArchX86_64});
    // A folder or a missing file gives an empty list, the same answer as a file that is no ELF
    // file.
    EXPECT_TRUE(bundle_architectures(tree.path("folder")).empty());
    EXPECT_TRUE(bundle_architectures(tree.path("missing")).empty());
}

}  // namespace
