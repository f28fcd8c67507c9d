// The "obfile" class: opening by name, path and access, typed reads and
// writes in both byte orders, strings, lines and whole text, and the
// attributes that steer them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/files/path_internal.h"
#include "kernel/files/sysfile_internal.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/kivstring.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/sysfile.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using kivtest::afloat;
using kivtest::along;
using kivtest::asym;

namespace {

// Binary mode keeps CR, LF and zero bytes as they are on disk. A file that cannot be opened gives
// an empty string and no failure, so only a comparison with non-empty text shows that it is
// missing.
std::string slurp(const std::string &native)
{
    std::ifstream in(native, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own temporary folder, which also serves as the default path, so a bare name
// such as "six.bin" resolves inside it. Tests create objects through make and leave freeing them
// to TearDown.
class ObfileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tree_.ok());
        ASSERT_NE(obfile_class(), nullptr);
        // The copy has to be taken before default_path is replaced below, because TearDown puts
        // the whole set of seams back from it.
        saved_ = path_seams();
        short id = 0;
        char name[KIV_PATH_CHARS];
        ASSERT_EQ(path_frompathname(tree_.root().c_str(), &id, name), 0);
        s_default = id;
        // The lambda captures nothing and reads the id from a static member, so it does not depend
        // on the fixture object of the running test.
        path_seams().default_path = [] { return s_default; };
    }

    void TearDown() override
    {
        // The objects go first, while the default path seam is still in place. The folder outlives
        // them too, since tree_ is a member and is destroyed only after TearDown.
        for (t_object *x : made_)
            object_free(x);
        path_seams() = saved_;
    }

    // Takes the atoms by value because the constructor wants a pointer to non-const atoms. The
    // object is recorded for TearDown, so a test must not free it. An object that could not be
    // made comes back as null and is not recorded.
    t_object *make(std::vector<t_atom> args)
    {
        auto *x = static_cast<t_object *>(
            object_new_typed(gensym("nobox"), gensym("obfile"), static_cast<long>(args.size()), args.data()));
        if (x)
            made_.push_back(x);
        return x;
    }

    // Sends a message and gives the returned atom (A_NOTHING when the
    // method answered nothing).
    static t_atom send(t_object *x, const char *message, std::vector<t_atom> args = {})
    {
        t_atom rv;
        object_method_typed(x, gensym(message), static_cast<long>(args.size()), args.data(), &rv);
        return rv;
    }

    // Copies the atoms out of an answered atomarray and frees it, so the atom passed in must not
    // be used as an object afterwards. An answer that is not an object gives an empty vector,
    // which is why callers check the size before indexing.
    static std::vector<t_atom> array(const t_atom &a)
    {
        std::vector<t_atom> atoms;
        auto *arr = static_cast<t_atomarray *>(atom_getobj(&a));
        if (atom_gettype(&a) != A_OBJ || !arr)
            return atoms;
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(arr, &ac, &av);
        atoms.assign(av, av + ac);
        object_free(arr);
        return atoms;
    }

    // Shared by all tests of the fixture and set again in each SetUp; it has meaning only while
    // the seam that reads it is installed.
    static inline short s_default = 0;
    kivtest::TempTree tree_{"kivobfile"};
    PathSeams saved_;
    std::vector<t_object *> made_;
};

TEST_F(ObfileTest, IntegersAndFloatsAreWrittenByteExactInEitherOrder)
{
    struct Case {
        const char *message;
        const char *order;
        std::vector<t_atom> values;
        std::string bytes;
    };
    // Values are cut to the unit's width: 70000 is 0x11170, so 16 bits keep 0x1170, and 300 as a
    // byte is 300 - 256 = 44, a comma. The float 66.9 truncates to 66 and the symbol "67" is
    // parsed as a number. Strings with zero bytes need an explicit length, or they would end at
    // the first zero.
    const Case cases[] = {
        {"writeint16", "big", {along(1), along(-2), along(70000)}, std::string("\x00\x01\xFF\xFE\x11\x70", 6)},
        {"writeint16", "little", {along(1), along(-2), along(70000)}, std::string("\x01\x00\xFE\xFF\x70\x11", 6)},
        {"writeint32", "big", {along(0x01020304), along(-1)}, std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFF", 8)},
        {"writeint32", "little", {along(0x01020304)}, std::string("\x04\x03\x02\x01", 4)},
        {"writefloat32", "big", {afloat(1.0), afloat(-2.5)}, std::string("\x3F\x80\x00\x00\xC0\x20\x00\x00", 8)},
        {"writefloat32", "little", {afloat(1.0)}, std::string("\x00\x00\x80\x3F", 4)},
        {"writefloat64", "big", {afloat(1.0)}, std::string("\x3F\xF0\x00\x00\x00\x00\x00\x00", 8)},
        {"writefloat64", "little", {afloat(-2.0)}, std::string("\x00\x00\x00\x00\x00\x00\x00\xC0", 8)},
        {"writebytes", "big", {along(65), along(300), afloat(66.9), asym("67")}, "A,BC"},
    };
    // The index names the file, and the reading part below opens units0, units4 and units7 by that
    // number. Inserting or reordering cases changes which bytes those names hold.
    int n = 0;
    for (const Case &c : cases) {
        std::string name = "units" + std::to_string(n++) + ".bin";
        t_object *x = make({asym(tree_.path(name).c_str()), asym("readwrite")});
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
        object_attr_setsym(x, gensym("byteorder"), gensym(c.order));
        t_atom rv = send(x, c.message, c.values);
        // The answer counts units, not bytes: three 16-bit values give 3 although the file grows
        // by six bytes.
        EXPECT_EQ(atom_getlong(&rv), static_cast<t_atom_long>(c.values.size())) << c.message;
        send(x, "close");
        EXPECT_EQ(slurp(tree_.path(name)), c.bytes) << c.message << " " << c.order;
    }

    // Read back: sign-extended integers, floats, both orders.
    t_object *x = make({asym(tree_.path("units0.bin").c_str())});
    object_attr_setsym(x, gensym("byteorder"), gensym("big"));
    std::vector<t_atom> read = array(send(x, "readint16", {along(3)}));
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(atom_getlong(&read[0]), 1);
    EXPECT_EQ(atom_getlong(&read[1]), -2);
    // The high bits lost in writing do not return: 70000 reads back as 0x1170, or 4464. The bytes
    // FF FE before it come back as -2 and not 65534, which shows the sign extension.
    EXPECT_EQ(atom_getlong(&read[2]), 0x1170);
    t_object *y = make({asym(tree_.path("units4.bin").c_str())});
    object_attr_setsym(y, gensym("byteorder"), gensym("big"));
    read = array(send(y, "readfloat32", {along(2)}));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(atom_getfloat(&read[0]), 1.0);
    EXPECT_EQ(atom_getfloat(&read[1]), -2.5);
    t_object *z = make({asym(tree_.path("units7.bin").c_str())});
    object_attr_setsym(z, gensym("byteorder"), gensym("little"));
    read = array(send(z, "readfloat64", {along(1)}));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(atom_getfloat(&read[0]), -2.0);
}

TEST_F(ObfileTest, ReadsAnswerOnlyWholeUnits)
{
    tree_.write("six.bin", "ABCDEF");
    t_object *x = make({asym("six.bin")});
    ASSERT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    // The position is a byte offset counted from 0, so 4 leaves only E and F, and a request for
    // four bytes answers two.
    object_attr_setlong(x, gensym("position"), 4);
    std::vector<t_atom> read = array(send(x, "readbytes", {along(4)}));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(atom_getlong(&read[0]), 'E');
    EXPECT_EQ(atom_getlong(&read[1]), 'F');
    // Three bytes remain, which hold one 16-bit unit and a spare byte. The spare byte is not
    // padded into a second unit.
    object_attr_setlong(x, gensym("position"), 3);
    read = array(send(x, "readint16", {along(5)}));
    EXPECT_EQ(read.size(), 1u);
    // One byte short of a unit, a zero count, a huge count: nothing, or
    // only what the file holds.
    object_attr_setlong(x, gensym("position"), 5);
    t_atom rv = send(x, "readint32", {along(1)});
    EXPECT_EQ(atom_gettype(&rv), A_NOTHING);
    rv = send(x, "readbytes", {along(0)});
    EXPECT_EQ(atom_gettype(&rv), A_NOTHING);
    object_attr_setlong(x, gensym("position"), 0);
    // A count of 10^12 must be cut down to the six bytes that are there, so it cannot be used
    // directly as the size of a buffer.
    read = array(send(x, "readchars", {along(1000000000000LL)}));
    ASSERT_EQ(read.size(), 6u);
    EXPECT_EQ(atom_getsym(&read[0]), gensym("A"));
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 6);
    EXPECT_EQ(object_attr_getlong(x, gensym("position")), 6);
}

// Every byte reads as the symbol of its one character (a zero byte as the
// empty symbol), the same symbol on a second read as on the first.
TEST_F(ObfileTest, CharsAreOneCharacterSymbolsOfEveryByte)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    tree_.write("all.bin", all);
    t_object *x = make({asym("all.bin")});
    ASSERT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    // The first pass may create the symbols and the second must find the same ones. The position
    // is set back to 0 each time, because a read leaves it behind the last byte.
    for (int pass = 0; pass < 2; ++pass) {
        object_attr_setlong(x, gensym("position"), 0);
        std::vector<t_atom> read = array(send(x, "readchars", {along(256)}));
        ASSERT_EQ(read.size(), 256u);
        for (int c = 0; c < 256; ++c) {
            // The closing zero makes each byte a C string of its own. For c = 0 the text is empty,
            // which gives the empty symbol. Comparing pointers is enough below, since gensym
            // returns one symbol for one text.
            char text[2] = {static_cast<char>(c), 0};
            ASSERT_EQ(atom_gettype(&read[c]), A_SYM) << c;
            EXPECT_EQ(atom_getsym(&read[c]), gensym(text)) << "byte " << c << " pass " << pass;
        }
    }
}

TEST_F(ObfileTest, StringsLinesAndText)
{
    t_object *x = make({asym(tree_.path("lines.txt").c_str()), asym("readwrite")});
    object_attr_setsym(x, gensym("linebreak"), gensym("dos"));
    t_atom rv = send(x, "writeline", {asym("first")});
    // The two bytes of the line break are written but not counted. For the same reason the call
    // without arguments below answers 0, although it adds CR and LF.
    EXPECT_EQ(atom_getlong(&rv), 5);
    rv = send(x, "writeline");
    EXPECT_EQ(atom_getlong(&rv), 0);
    // The method only reads from the string object; the test keeps ownership and frees it after
    // the send.
    t_string *text = string_new("third");
    rv = send(x, "writestring", {kivtest::aobj(text)});
    EXPECT_EQ(atom_getlong(&rv), 5);
    object_free(text);
    // A number is not a character here: 5 is written as one zero byte, neither as byte 5 nor as
    // the digit, and it still counts towards the answer.
    rv = send(x, "writechars", {asym("\r"), asym("x"), along(5)});
    EXPECT_EQ(atom_getlong(&rv), 3);
    // The length is 7 + 2 + 5 + 3 = 17, given explicitly because the last byte is zero. The object
    // is still open, so its writes have to reach the file without a close.
    EXPECT_EQ(slurp(tree_.path("lines.txt")), std::string("first\r\n\r\nthird\rx\0", 17));

    object_attr_setlong(x, gensym("position"), 0);
    rv = send(x, "readline");
    EXPECT_EQ(atom_getsym(&rv), gensym("first"));
    rv = send(x, "readline");
    EXPECT_EQ(atom_getsym(&rv), gensym(""));
    // The argument limits the bytes read. The third line begins at 7 + 2 = 9, so three characters
    // leave the position at 12, and the next readline carries on inside the same line.
    rv = send(x, "readline", {along(3)});
    EXPECT_EQ(atom_getsym(&rv), gensym("thi"));
    EXPECT_EQ(object_attr_getlong(x, gensym("position")), 12);
    // The lone CR after "third" ends the line even though linebreak is "dos"; that attribute does
    // not limit which breaks readline accepts.
    rv = send(x, "readline");
    EXPECT_EQ(atom_getsym(&rv), gensym("rd"));
    rv = send(x, "readstring", {along(5)});
    EXPECT_EQ(atom_getsym(&rv), gensym("x"));  // up to the zero byte
    // A negative limit answers nothing at all, which is different from the empty symbol that an
    // empty line gave above.
    rv = send(x, "readline", {along(-2)});
    EXPECT_EQ(atom_gettype(&rv), A_NOTHING);

    tree_.write("crlf.txt", "a\r\nb");
    t_object *y = make({asym("crlf.txt")});
    rv = send(y, "readline");
    EXPECT_EQ(atom_getsym(&rv), gensym("a"));
    EXPECT_EQ(object_attr_getlong(y, gensym("position")), 3);
    // A CR that ends what was read still swallows the LF behind it.
    object_attr_setlong(y, gensym("position"), 0);
    // The limit of 2 covers "a" and the CR. The CR is dropped from the answer and the LF at offset
    // 2 is skipped, so the next read starts at "b" and does not see an extra empty line.
    rv = send(y, "readline", {along(2)});
    EXPECT_EQ(atom_getsym(&rv), gensym("a"));
    EXPECT_EQ(object_attr_getlong(y, gensym("position")), 3);

    // The first three bytes are the UTF-8 byte order mark, which readtext drops. CR LF and a lone
    // CR both become a single LF.
    tree_.write("text.txt", "\xEF\xBB\xBFone\r\ntwo\rthree");
    t_object *z = make({asym("text.txt")});
    rv = send(z, "readtext");
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    auto *string = static_cast<t_string *>(atom_getobj(&rv));
    EXPECT_STREQ(string_getptr(string), "one\ntwo\nthree");
    // The answered string object belongs to the caller, who has to free it.
    object_free(string);
}

TEST_F(ObfileTest, OpeningCreatesWhereTheNameSays)
{
    // A bare name not found is created in the default folder, and the file
    // type becomes the first type-list entry.
    t_object *x = make({asym("data.txt"), asym("write"), asym(".txt")});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 1);
    EXPECT_TRUE(fs::exists(tree_.path("data.txt")));
    EXPECT_EQ(object_attr_getsym(x, gensym("filetype")), gensym(".txt"));
    send(x, "writestring", {asym("hello")});
    send(x, "close");
    EXPECT_EQ(object_attr_getlong(x, gensym("isopen")), 0);
    EXPECT_EQ(slurp(tree_.path("data.txt")), "hello");

    // A full pathname: made in its folder, the name becomes the bare name.
    tree_.make("sub");
    std::string full = tree_.path("sub/made.bin");
    t_object *y = make({asym(full.c_str()), asym("readwrite"), asym("BINA")});
    EXPECT_EQ(object_attr_getlong(y, gensym("isopen")), 1);
    EXPECT_EQ(object_attr_getsym(y, gensym("filename")), gensym("made.bin"));
    EXPECT_EQ(object_attr_getsym(y, gensym("filetype")), gensym("BINA"));
    char expected[KIV_PATH_CHARS];
    short sub = 0;
    char none[KIV_PATH_CHARS];
    ASSERT_EQ(path_frompathname(tree_.path("sub").c_str(), &sub, none), 0);
    // The expected folder name is built by the path layer from the folder's id and an empty name,
    // so the check follows that layer's own form of pathnames.
    ASSERT_EQ(path_topotentialname(sub, "", expected, 0), 0);
    EXPECT_EQ(object_attr_getsym(y, gensym("foldername")), gensym(expected));
    t_atom typelist[4];
    // The count goes in as the room in typelist and comes back as the number of entries. Because
    // av points at that array, the entry can be read from it directly and nothing has to be freed.
    long count = 4;
    t_atom *av = typelist;
    object_attr_getvalueof(y, gensym("typelist"), &count, &av);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(atom_getsym(&typelist[0]), gensym("BINA"));

    // Reading a file that is not there fails and stays closed; so does
    // reopening one that was moved away.
    t_object *z = make({asym("absent.txt")});
    EXPECT_EQ(object_attr_getlong(z, gensym("isopen")), 0);
    EXPECT_NE(obfile_open(z), 0);
    EXPECT_FALSE(fs::exists(tree_.path("absent.txt")));
    tree_.write("moving.txt", "x");
    t_object *w = make({asym("moving.txt")});
    ASSERT_EQ(object_attr_getlong(w, gensym("isopen")), 1);
    fs::rename(tree_.path("moving.txt"), tree_.path("sub/moved.txt"));
    // Opening again looks the file up by name and does not keep the earlier handle. The name is
    // gone from the default folder, so the call fails and the object that was open ends up closed.
    EXPECT_NE(obfile_open(w), 0);
    EXPECT_EQ(object_attr_getlong(w, gensym("isopen")), 0);
    t_atom rv = send(w, "writebytes", {along(1)});
    EXPECT_EQ(atom_getlong(&rv), 0);
    EXPECT_EQ(obfile_open(nullptr), -1);
}

TEST_F(ObfileTest, AttributesKeepOnlyTheirWords)
{
    t_object *x = make({});
    ASSERT_NE(x, nullptr);
    struct Case {
        const char *attr;
        const char *given;
        const char *kept;
    };
    // An unknown word does not leave the old setting alone but falls back to a default: "native"
    // for byteorder and linebreak, "read" for access. "BIG" comes right after "little" to show
    // this, and also that case matters.
    const Case cases[] = {
        {"byteorder", "big", "big"},       {"byteorder", "little", "little"},  {"byteorder", "BIG", "native"},
        {"access", "write", "write"},      {"access", "readwrite", "readwrite"}, {"access", "append", "read"},
        {"linebreak", "dos", "dos"},       {"linebreak", "mac", "mac"},        {"linebreak", "unix", "unix"},
        {"linebreak", "windows", "native"},
    };
    for (const Case &c : cases) {
        object_attr_setsym(x, gensym(c.attr), gensym(c.given));
        EXPECT_EQ(object_attr_getsym(x, gensym(c.attr)), gensym(c.kept)) << c.attr << " " << c.given;
    }
    // A closed object reads 0 for its position and size, ignores settings,
    // and has no text to give.
    object_attr_setlong(x, gensym("position"), 12);
    EXPECT_EQ(object_attr_getlong(x, gensym("position")), 0);
    EXPECT_EQ(object_attr_getlong(x, gensym("eof")), 0);
    t_atom rv;
    // Called directly and not through send, because send drops the return code that this check is
    // about.
    EXPECT_EQ(object_method_typed(x, gensym("readtext"), 0, nullptr, &rv), -1);
}

TEST_F(ObfileTest, BadNumbersWarnAndCountAsZero)
{
    t_object *x = make({asym(tree_.path("n.bin").c_str()), asym("readwrite")});
    kivtest::ConsoleSink sink;
    // Symbols are parsed as numbers: "12" becomes the byte 0x0C. "twelve" warns and is written as
    // 0, so it still counts and the answer is 2.
    t_atom rv = send(x, "writebytes", {asym("12"), asym("twelve")});
    EXPECT_EQ(atom_getlong(&rv), 2);
    EXPECT_TRUE(sink.contains("twelve: bad number"));
    object_attr_setsym(x, gensym("byteorder"), gensym("big"));
    send(x, "writefloat32", {asym("0.5")});
    object_attr_setlong(x, gensym("eof"), -3);  // ignored
    EXPECT_EQ(slurp(tree_.path("n.bin")), std::string("\x0C\x00\x3F\x00\x00\x00", 6));
    // Setting a smaller size cuts the file: of the six bytes only the first is left, and this
    // shows on disk while the object is open.
    object_attr_setlong(x, gensym("eof"), 1);
    EXPECT_EQ(slurp(tree_.path("n.bin")), "\x0C");
}

}  // namespace
