// XML reading and writing: the trees expat's events build, the exact
// written layout with its entities, declaration and converted encoding,
// text kept whole however expat cuts it, CDATA and comments that stay well
// formed, the error lines of malformed text, the depth limit, files by name
// and through the dialogs, printing, text gathering and allocation failure.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/base/sysmem_internal.h"
#include "kernel/data/xmltree_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/services/interfaces.h"
#include "kiv/charset.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "tests/kernel/data/xmltree_testutil.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/atoms.h"
#include "tests/support/console_sink.h"
#include "tests/support/temp_tree.h"

namespace {

using kivtest::asym;
using kivtest::ConsoleSink;

// The folder the test's search path finds files in.
short s_found_in = 0;

// Gives the child list as a vector, for indexing and counting. The entries point at the nodes of
// the tree itself, so they must not be used after those nodes are removed.
std::vector<t_xmltree_node *> children(t_xmltree_node *x) { return xmltree_listnodes(x->n_childnodes); }

// The cast is unchecked, so x has to be a text, CDATA or comment node. The string is built from
// the stored length, and a node without text gives an empty string.
std::string chartext(t_xmltree_node *x)
{
    t_xmltree_charnode *c = reinterpret_cast<t_xmltree_charnode *>(x);
    return c->c_text ? std::string(c->c_text, static_cast<size_t>(c->c_length)) : std::string();
}

// Binary mode keeps line ends as they are on disk, so layouts can be compared byte for byte. A
// file that cannot be opened gives an empty string.
std::string read_file(const std::string &pathname)
{
    std::ifstream in(pathname, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A dialog service that answers with a fixed file, or cancels.
class TestDialog final : public interface_dialog {
public:
    std::string name;
    short path = 0;
    bool cancel = false;
    int opens = 0, saves = 0;
    unsigned savetype = 0;
    // Starts at -1, so a dialog opened with 0 types can be told from no dialog at all.
    short ntypes = -1;

    short open_dialog(char *n, short *p, unsigned *, unsigned *, short count) override
    {
        ++opens;
        ntypes = count;
        return answer(n, p);
    }
    void saveas_promptset(const char *) override {}
    void saveas_autoextension(bool) override {}
    void saveas_setselectedtype(unsigned) override {}
    short saveasdialog_extended(char *n, short *p, unsigned *, unsigned *types, short count) override
    {
        ++saves;
        ntypes = count;
        // The type list is read just when the count says it has an entry; otherwise 0 is recorded.
        savetype = count > 0 && types ? types[0] : 0;
        // Checked before answer() runs, because answer() overwrites the same buffer with the
        // chosen name.
        EXPECT_STREQ(n, "untitled.xml") << "the default name";
        return answer(n, p);
    }
    short getfolder(short *) override { return 1; }
    void dialog_setkey(unsigned) override {}

private:
    // Shared reply of both file dialogs: 1 for a cancel, with name and folder left untouched, or 0
    // with both filled in. The caller's buffer must hold KIV_PATH_CHARS characters; a longer name
    // is cut and still terminated.
    short answer(char *n, short *p)
    {
        if (cancel)
            return 1;
        std::snprintf(n, KIV_PATH_CHARS, "%s", name.c_str());
        *p = path;
        return 0;
    }
};

// Gives each test a fresh document and helpers to parse into it and write it out. The tests may
// replace the dialog service and the path functions or arm an allocation failure; TearDown undoes
// these process-wide changes.
class XmlIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        xmltree_init();
        doc = xmltree_document_new();
        ASSERT_NE(doc, nullptr);
    }
    void TearDown() override
    {
        // Comes first so that an allocation failure still armed by a test that stopped early
        // cannot hit the cleanup below.
        sysmem_test_failnth(0);
        // A TestDialog is a local of the test body and is already gone here, so the pointer to it
        // must not stay registered.
        set_dialog_interface(nullptr);
        path_seams_reset();
        object_free(doc);
    }

    // Adds the parsed nodes to what the document already holds, so a test that wants a fresh tree
    // removes the children first. The length is passed explicitly and may be 0.
    long parse(const std::string &text) { return xmltree_document_read_frombuffer(doc, text.data(), static_cast<long>(text.size())); }

    // The document as written to a memory handle.
    std::string written()
    {
        std::string text;
        EXPECT_TRUE(kivtest::xml_written(doc, text));
        return text;
    }

    // The document carries its own node, which is the parent of the top-level elements and what
    // n_ownerdocument points to.
    t_xmltree_node *root() { return &doc->d_node; }
    t_xmltree_document *doc = nullptr;
};

TEST_F(XmlIo, ReadsElementsAttributesAndTextIntoTheTree)
{
    ASSERT_EQ(parse("<a x=\"1\"><b/>hi</a>"), 0);
    std::vector<t_xmltree_node *> top = children(root());
    ASSERT_EQ(top.size(), 1u);
    t_xmltree_node *a = top[0];
    EXPECT_EQ(a->n_name, gensym("a"));
    EXPECT_EQ(a->n_nodetype, gensym("element"));
    EXPECT_EQ(a->n_ownerdocument, root());
    std::vector<t_xmltree_node *> attrs = xmltree_listnodes(a->n_attributes);
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0]->n_name, gensym("x"));
    EXPECT_EQ(attrs[0]->n_valuekind, XMLTREE_VALUE_TEXT);
    EXPECT_STREQ(attrs[0]->n_value_text, "1");
    EXPECT_EQ(reinterpret_cast<t_xmltree_attribute *>(attrs[0])->a_specified, 1);
    std::vector<t_xmltree_node *> kids = children(a);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->n_name, gensym("b"));
    EXPECT_EQ(kids[1]->n_nodetype, gensym("text"));
    EXPECT_EQ(chartext(kids[1]), "hi");
    EXPECT_EQ(doc->d_encoding, gensym("utf-8"));
    EXPECT_EQ(doc->d_header, 0);

    // Writing does not repeat the input: each child goes on a line of its own with one more tab,
    // and <b/> gains a space before the slash.
    EXPECT_EQ(written(), "<a x=\"1\">\n\t<b />\n\thi\n</a>\n");
}

TEST_F(XmlIo, ReadsCommentsCdataInstructionsAndDropsDeclaredEntities)
{
    // The text 1&e;2&amp;3 mixes two kinds of entity: the predefined one becomes &, while e
    // contributes nothing. The pieces around them still form a single node, so r has three
    // children.
    ASSERT_EQ(parse("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"zz\">]>\n<?app do it?>"
                    "<r><!-- note --><![CDATA[<raw> & ]]>1&e;2&amp;3</r>"),
              0);
    EXPECT_EQ(doc->d_header, 1) << "a declaration without an encoding declares UTF-8";
    EXPECT_EQ(doc->d_encoding, gensym("utf-8"));
    EXPECT_EQ(doc->d_instruction, 1);
    EXPECT_EQ(doc->d_pi_target, gensym("app"));
    EXPECT_EQ(doc->d_pi_data, gensym("do it"));
    t_xmltree_node *r = children(root())[0];
    std::vector<t_xmltree_node *> kids = children(r);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0]->n_nodetype, gensym("comment"));
    EXPECT_EQ(chartext(kids[0]), " note ");
    EXPECT_EQ(kids[1]->n_nodetype, gensym("cdata"));
    EXPECT_EQ(chartext(kids[1]), "<raw> & ");
    EXPECT_EQ(chartext(kids[2]), "12&3") << "the document's own entity is dropped";

    // The DOCTYPE is not written back. The declaration gains an encoding and a standalone mark
    // that the input lacked, and the & in the text is escaped again while the CDATA stays as it
    // is.
    EXPECT_EQ(written(), "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n\n"
                         "<?app do it?>\n\n"
                         "<r>\n\t<!-- note -->\n\t<![CDATA[<raw> & ]]>\n\t12&amp;3\n</r>\n");
}

TEST_F(XmlIo, KeepsLongTextWholeInOneNode)
{
    // Well over 20,000 bytes with a line break after every seventh word, because expat hands over
    // text in pieces and reports line ends separately. The reader has to join them.
    std::string big;
    for (int i = 0; big.size() < 20000; ++i)
        big += "word" + std::to_string(i) + (i % 7 ? " " : "\n");
    std::string cdata(10000, 'c');
    ASSERT_EQ(parse("<r><t>" + big + "</t><c><![CDATA[" + cdata + "\n" + cdata + "]]></c></r>"), 0);
    std::vector<t_xmltree_node *> top = children(children(root())[0]);
    ASSERT_EQ(top.size(), 2u);
    ASSERT_EQ(children(top[0]).size(), 1u) << "consecutive pieces form one text node";
    EXPECT_EQ(chartext(children(top[0])[0]), big);
    // The CDATA is 10,000 + 1 + 10,000 bytes around a line break, and must be joined in the same
    // way.
    EXPECT_EQ(chartext(children(top[1])[0]), cdata + "\n" + cdata);
}

TEST_F(XmlIo, WritesTheLayoutWithEntities)
{
    t_xmltree_node *a = xmltree_document_createelement(doc, gensym("a"));
    xmltree_node_appendchild(root(), a);
    // Covers the characters that matter in an attribute value: &, <, > and the double quote come
    // out as entities, while the apostrophe stays, since the value is written in double quotes.
    t_atom v = asym("x&y<z>'q\"");
    xmltree_element_setattribute(a, gensym("v"), 1, &v);
    t_xmltree_node *b = xmltree_document_createelement(doc, gensym("b"));
    xmltree_node_appendchild(a, b);
    // Text is laid out line by line: blanks at both ends of a line are dropped and the empty line
    // vanishes, so this node gives two lines at the depth of its parent plus one.
    xmltree_node_appendchild(b, &xmltree_document_createtextnode(doc, "  first line  \n\n     second <line>\t\n  ")->c_node);
    // A node of nothing but white space produces no output, not even an empty line.
    xmltree_node_appendchild(a, &xmltree_document_createtextnode(doc, " \n\t \r\n ")->c_node);
    EXPECT_EQ(written(), "<a v=\"x&amp;y&lt;z&gt;'q&quot;\">\n"
                         "\t<b>\n"
                         "\t\tfirst line\n"
                         "\t\tsecond &lt;line&gt;\n"
                         "\t</b>\n"
                         "</a>\n");
}

// The node calls on their own: a node written at a depth, its lines
// posted, and a piece encoded with the document's character references.
TEST_F(XmlIo, OneNodeIsWrittenPrintedAndEncodedAlone)
{
    ASSERT_EQ(parse("<a><b x=\"1\">t\xc3\xa9</b></a>"), 0);
    t_xmltree_node *b = children(children(root())[0])[0];
    t_handle h = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    // The keep flag matters because the handle is read after the file is closed, and is freed by
    // the test itself.
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &fh), 0);
    // Depth 1 puts one tab before the tags of b and two before its text. No converter is set yet,
    // so the é goes out as its two UTF-8 bytes.
    xmltree_node_write(b, fh, 1);
    xmltree_document_createheader(doc, gensym("us-ascii"));
    doc->d_converter = charset_converter_new(gensym("utf-8"), gensym("us-ascii"));
    // Counts bytes on the way in and on the way out: é is 2 bytes and the exclamation mark 1,
    // which makes 3; written as &#233; plus the mark it becomes 6 + 1 = 7.
    long length = 3;
    xmltree_node_encode_and_write(b, fh, &length, "\xc3\xa9!");
    object_free(doc->d_converter);
    // Cleared after the free so that the document, which is used below and released in TearDown,
    // keeps no pointer to a dead converter.
    doc->d_converter = nullptr;
    t_ptr_size size = 0;
    sysfile_geteof(fh, &size);
    sysfile_close(fh);
    EXPECT_EQ(std::string(*h, size), "\t<b x=\"1\">\n\t\tt\xc3\xa9\n\t</b>\n&#233;!");
    EXPECT_EQ(length, 7);
    sysmem_freehandle(h);
    ConsoleSink sink;
    xmltree_node_print(b, 1);
    // Printing indents by four spaces per depth, where writing uses tabs, and shows a text node as
    // a placeholder without its content.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"    <b x=\"1\">", "        <text />", "    </b>"}));
}

TEST_F(XmlIo, LongTagsAndPrintLinesAreBounded)
{
    // An opening tag far beyond the old 8,096-byte work area is written
    // whole and reads back the same.
    std::string value(20000, 'v');
    // The value as stored in the tree, with plain & and <. The tag below holds the same value in
    // its escaped form, so both directions of the conversion are covered beyond 20,000 bytes.
    value += "&<";
    std::string tag = "<a v=\"" + std::string(20000, 'v') + "&amp;&lt;\" w=\"end\" />\n";
    ASSERT_EQ(parse(tag), 0);
    EXPECT_EQ(written(), tag);
    t_xmltree_node *a = children(root())[0];
    long size = 0;
    char *text = nullptr;
    // With a size of 0 and a null pointer the call allocates the buffer itself, and the test has
    // to free it with sysmem_freeptr.
    ASSERT_EQ(xmltree_node_getnodevalasstring(&xmltree_element_getattributenode(a, gensym("v"))->a_node, &size, &text), 0);
    EXPECT_EQ(text, value);
    sysmem_freeptr(text);

    // The console line of the tree is bounded by the console, never beyond.
    ConsoleSink sink;
    xmltree_document_print(doc);
    ASSERT_EQ(sink.texts().size(), 1u);
    // Just the beginning and an upper limit are checked, because where exactly the line is cut is
    // up to the console.
    EXPECT_EQ(sink.texts()[0].rfind("<a v=\"vvvv", 0), 0u);
    EXPECT_LT(sink.texts()[0].size(), tag.size());
}

TEST_F(XmlIo, CdataAndCommentsStayWellFormed)
{
    t_xmltree_node *r = xmltree_document_createelement(doc, gensym("r"));
    xmltree_node_appendchild(root(), r);
    const std::string cdata = "a]]>b]]>";
    const std::string comment = "x--y-";
    xmltree_node_appendchild(r, &xmltree_document_createcdatasection(doc, cdata.c_str())->c_node);
    xmltree_node_appendchild(r, &xmltree_document_createcomment(doc, comment.c_str())->c_node);
    std::string text = written();
    // Each ]]> in the data is split between two sections: the first ends after its ]], and the
    // next begins with the >. In the comment, a space separates the double hyphen and another
    // follows the final one, since neither may stand there in XML.
    EXPECT_EQ(text, "<r>\n\t<![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]>\n\t<!--x- -y- -->\n</r>\n");

    // It reads back without error, the CDATA text the same.
    t_xmltree_document *again = xmltree_document_new();
    ASSERT_EQ(xmltree_document_read_frombuffer(again, text.data(), static_cast<long>(text.size())), 0);
    std::string joined;
    // The two marks spread the text over several sections. The test joins whatever CDATA nodes
    // come back, so it depends on the text and not on their number.
    for (t_xmltree_node *n : children(children(&again->d_node)[0])) {
        if (n->n_nodetype == gensym("cdata"))
            joined += chartext(n);
    }
    EXPECT_EQ(joined, cdata);
    object_free(again);
}

TEST_F(XmlIo, ConvertsEntitiesOnlyWhenNeeded)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"plain 'text'", nullptr},
        {"a&b", "a&amp;b"},
        {"<\">", "&lt;&quot;&gt;"},
    };
    for (const auto &c : cases) {
        long n = static_cast<long>(std::strlen(c.in));
        // A null result means that nothing had to change and the caller goes on with the input.
        // Otherwise the result is a new buffer that the caller frees, and n changes from input to
        // output bytes: for a&b from 3 to 7.
        char *out = xmltree_convert_entities(c.in, &n);
        if (!c.out) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(n, static_cast<long>(std::strlen(c.in))) << "the length untouched";
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(n, static_cast<long>(std::strlen(c.out)));
        sysmem_freeptr(out);
    }
    long zero = 0;
    // The length decides, not the terminator: with 0 bytes to look at, the & is not seen.
    EXPECT_EQ(xmltree_convert_entities("&", &zero), nullptr);
}

TEST_F(XmlIo, DeclaredEncodingIsWrittenBackConverted)
{
    // The accented letters are single bytes here, as ISO-8859-1 has them. The tree must hold them
    // as two-byte UTF-8, and writing must turn them back into the single bytes.
    std::string latin = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><w a=\"caf\xe9\">na\xefve</w>";
    ASSERT_EQ(parse(latin), 0);
    EXPECT_EQ(doc->d_header, 1);
    EXPECT_EQ(doc->d_encoding, gensym("iso-8859-1"));
    t_xmltree_node *w = children(root())[0];
    EXPECT_EQ(chartext(children(w)[0]), "na\xc3\xafve") << "stored as UTF-8";
    EXPECT_EQ(xmltree_element_getattribute_sym(w, gensym("a")), gensym("caf\xc3\xa9"));
    std::string out = written();
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>\n\n"
                   "<w a=\"caf\xe9\">\n\tna\xefve\n</w>\n");

    // Characters the encoding cannot hold go out as references.
    xmltree_charnode_appenddata(reinterpret_cast<t_xmltree_charnode *>(children(w)[0]), " \xe2\x82\xac");
    ConsoleSink sink;
    std::string refs = written();
    // The euro sign is U+20AC, decimal 8364, and has no place in ISO-8859-1. The ï beside it does,
    // so it stays a plain byte: references are used per character, not for the whole text.
    EXPECT_NE(refs.find("na\xefve &#8364;\n"), std::string::npos) << refs;

    // Reading the text again into the same document keeps it intact.
    ASSERT_EQ(xmltree_node_removeallchildren(root()), 0);
    ASSERT_EQ(parse(out), 0);
    // The line breaks and the tab added by writing are now part of the text, since reading does
    // not trim. Writing drops them again, so they do not pile up.
    EXPECT_EQ(chartext(children(children(root())[0])[0]), "\n\tna\xc3\xafve\n");

    // Capitals are not among the known names: no declaration is written.
    ASSERT_EQ(xmltree_node_removeallchildren(root()), 0);
    ASSERT_EQ(parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><u/>"), 0);
    EXPECT_EQ(doc->d_header, 0);
    // The fallback still names UTF-8 as the encoding, which is how the tree is stored anyway.
    EXPECT_EQ(doc->d_encoding, gensym("utf-8"));
    EXPECT_EQ(written(), "<u />\n");

    xmltree_document_createheader(doc, gensym("us-ascii"));
    EXPECT_EQ(doc->d_header, 1);
    // A broken sequence costs neither the byte after it nor the line.
    xmltree_node_appendchild(children(root())[0], &xmltree_document_createtextnode(doc, "x\xc3" "Ay \xc3\xa9")->c_node);
    // The lone byte C3 is not followed by a continuation byte, so it is written by its own value,
    // 195, and the A after it survives. The complete pair C3 A9 becomes the reference for é, 233.
    EXPECT_EQ(written(), "<?xml version=\"1.0\" encoding=\"us-ascii\" standalone=\"yes\"?>\n\n<u>\n\tx&#195;Ay &#233;\n</u>\n");
    // An unknown name is not kept: even with a header already set, the document goes back to UTF-8
    // without a declaration.
    xmltree_document_createheader(doc, gensym("latin-9"));
    EXPECT_EQ(doc->d_header, 0);
    EXPECT_EQ(doc->d_encoding, gensym("utf-8"));
}

TEST_F(XmlIo, MalformedTextReportsTheOffendingLine)
{
    ConsoleSink sink;
    std::string long_line = "<x>" + std::string(400, 'y') + "</z>";
    // The offset is that of the failing token, and the excerpt runs from there to the end of its
    // line. In the first case two lines of 4 bytes and the </ make 10, in the long one 3 + 400 + 2
    // make 405. A line end of two bytes counts as one line.
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> posts;
    } cases[] = {
        {"mismatched tag", "<a>\n<b>\n</a>\n",
         {"xmltree_document: error reading buffer at byte offset 10 / mismatched tag", "line (3): a>"}},
        {"bad token", "<a>\r\n<<b/>\r\n</a>",
         {"xmltree_document: error reading buffer at byte offset 6 / not well-formed (invalid token)",
          "line (2): <b/>"}},
        {"no element", "",
         {"xmltree_document: error reading buffer at byte offset 0 / no element found", "line (1): "}},
        {"a long line", long_line,
         {"xmltree_document: error reading buffer at byte offset 405 / mismatched tag", "line (1): z>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sink.clear();
        // A new document per case, because nodes read before an error stay in the document.
        t_xmltree_document *d = xmltree_document_new();
        EXPECT_EQ(xmltree_document_read_frombuffer(d, c.text.data(), static_cast<long>(c.text.size())), -1);
        EXPECT_EQ(sink.texts(KIV_POST_ERROR), c.posts);
        object_free(d);
    }

    // The excerpt stops after 255 bytes; the nodes read before the error stay.
    sink.clear();
    std::string unterminated = "<a><b/>" + std::string(300, 'q') + "<";
    EXPECT_EQ(parse(unterminated), -1);
    ASSERT_EQ(sink.texts(KIV_POST_ERROR).size(), 2u);
    // The element b and the text of q's were complete when the final < broke the parse, so both
    // are still children of a.
    EXPECT_EQ(children(children(root())[0]).size(), 2u);
}

TEST_F(XmlIo, RefusesNestingBeyondTheLimit)
{
    ConsoleSink sink;
    std::string deep;
    // The elements are left open, but the text must fail before its end is reached: the message
    // checked is that of an aborted parse, not of a missing element.
    for (int i = 0; i < XMLTREE_MAXDEPTH + 10; ++i)
        deep += "<d>";
    EXPECT_EQ(parse(deep), -1);
    ASSERT_FALSE(sink.texts().empty());
    EXPECT_NE(sink.texts()[0].find("/ parsing aborted"), std::string::npos);

    // Exactly XMLTREE_MAXDEPTH levels, closed properly, must still be accepted; this pins the
    // limit from the other side.
    std::string fits;
    for (int i = 0; i < XMLTREE_MAXDEPTH; ++i)
        fits += "<d>";
    for (int i = 0; i < XMLTREE_MAXDEPTH; ++i)
        fits += "</d>";
    t_xmltree_document *d = xmltree_document_new();
    EXPECT_EQ(xmltree_document_read_frombuffer(d, fits.data(), static_cast<long>(fits.size())), 0);
    object_free(d);
}

TEST_F(XmlIo, BufferReadsFollowEarlierContent)
{
    ASSERT_EQ(parse("<one/>"), 0);
    ASSERT_EQ(parse("<two/>"), 0);
    std::vector<t_xmltree_node *> top = children(root());
    // One XML text has a single top element, yet the document may hold several, since each buffer
    // read adds its own after the earlier ones.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1]->n_name, gensym("two"));
}

TEST_F(XmlIo, FilesByNameAndThroughTheDialogs)
{
    kivtest::TempTree tree("xmlio");
    std::string first = tree.write("first.xml", "<?keep me?>\n<a>one</a>\n");
    tree.write("second.xml", "<b>two</b>");
    short folder = 0;
    char leaf[KIV_PATH_CHARS];
    // The file calls take a folder number and a name, so the path of the temporary folder is
    // converted once here.
    ASSERT_EQ(path_frompathname(tree.root().c_str(), &folder, leaf), 0);

    TestDialog dialog;
    set_dialog_interface(&dialog);
    dialog.name = "first.xml";
    dialog.path = folder;
    EXPECT_EQ(xmltree_document_read(doc, gensym("read"), 0, nullptr), 0);
    EXPECT_EQ(dialog.ntypes, 0) << "no type filter";
    EXPECT_EQ(doc->d_filename, gensym("first.xml"));
    EXPECT_EQ(doc->d_path, folder);
    EXPECT_EQ(children(root())[0]->n_name, gensym("a"));

    // A second file replaces the nodes and keeps the earlier instruction.
    ASSERT_EQ(xmltree_document_readfile("second.xml", folder, doc), 0);
    // Unlike a buffer read, reading a file first clears the nodes, so a is gone and b stands
    // alone.
    ASSERT_EQ(children(root()).size(), 1u);
    EXPECT_EQ(children(root())[0]->n_name, gensym("b"));
    EXPECT_EQ(doc->d_pi_target, gensym("keep"));

    // By name along the search path.
    s_found_in = folder;
    // Replaces the search along the path with one that knows a single file. The lambda cannot
    // capture, which is why the folder travels through s_found_in. TearDown puts the real function
    // back.
    path_seams().locatefile = [](char *name, short *path, t_fourcc *) -> short {
        if (std::strcmp(name, "first.xml") != 0)
            return -1;
        *path = s_found_in;
        return 0;
    };
    t_atom name = asym("first.xml");
    EXPECT_EQ(xmltree_document_read(doc, gensym("read"), 1, &name), 0);
    EXPECT_EQ(children(root())[0]->n_name, gensym("a"));
    t_atom missing = asym("missing.xml");
    EXPECT_EQ(xmltree_document_read(doc, gensym("read"), 1, &missing), -1);
    dialog.cancel = true;
    // A cancelled open dialog counts as a failed read, whereas the cancelled save dialog further
    // down returns 0.
    EXPECT_EQ(xmltree_document_read(doc, gensym("read"), 0, nullptr), -1);

    // A parse error names the file.
    tree.write("bad.xml", "<a>\n</b>");
    ConsoleSink sink;
    // The offset expected below is 4 bytes for the first line plus 2 for the </ of the second,
    // which makes 6.
    EXPECT_EQ(xmltree_document_readfile("bad.xml", folder, doc), -1);
    char pathname[KIV_PATH_CHARS];
    ASSERT_EQ(path_topathname(folder, "bad.xml", pathname), 0);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              (std::vector<std::string>{std::string("xmltree_document: error reading file ") + pathname +
                                            " at byte offset 6 / mismatched tag",
                                        "line (2): b>"}));

    // Writing: a cancelled dialog writes nothing; a chosen name is written
    // over any longer content.
    ASSERT_EQ(xmltree_node_removeallchildren(root()), 0);
    ASSERT_EQ(parse("<short/>"), 0);
    // Kept to show that the write without arguments opens the save dialog exactly once, even
    // though it is then cancelled.
    int saves = dialog.saves;
    EXPECT_EQ(xmltree_document_write(doc, gensym("write"), 0, nullptr), 0);
    EXPECT_EQ(dialog.saves, saves + 1);
    EXPECT_EQ(dialog.ntypes, 1);
    EXPECT_EQ(dialog.savetype, 0x54455854u) << "the one type 'TEXT'";
    dialog.cancel = false;
    dialog.name = "out.xml";
    // 500 bytes are far more than the new text, so if the file were not shortened, some of the
    // filler would remain after it.
    std::string out = tree.write("out.xml", std::string(500, '#'));
    EXPECT_EQ(xmltree_document_write(doc, gensym("write"), 0, nullptr), 0);
    EXPECT_EQ(read_file(out), "<?keep me?>\n\n<short />\n") << "the instruction read earlier stays";
    EXPECT_EQ(doc->d_filename, gensym("out.xml"));

    std::string named = tree.path("named.xml");
    t_atom target = asym(named.c_str());
    // A full path as argument is written directly, without a dialog.
    EXPECT_EQ(xmltree_document_write(doc, gensym("write"), 1, &target), 0);
    EXPECT_EQ(read_file(named), "<?keep me?>\n\n<short />\n");

    // The sink still holds the errors of the bad file, which would spoil the exact comparison
    // below.
    sink.clear();
    std::string nowhere = tree.path("no/such/folder/x.xml");
    t_atom bad = asym(nowhere.c_str());
    EXPECT_EQ(xmltree_document_write(doc, gensym("write"), 1, &bad), -1);
    EXPECT_EQ(sink.texts(KIV_POST_ERROR),
              (std::vector<std::string>{"xmltree_document_write: could not open file " + nowhere}));
    (void)first;
}

TEST_F(XmlIo, PrintsTheTree)
{
    ASSERT_EQ(parse("<a x=\"1 &amp; 2\"><b/>hi<!--c--></a>"), 0);
    ConsoleSink sink;
    object_method(doc, gensym("print"));
    xmltree_document_print(doc);
    // Attribute values are printed unescaped, while text and comments appear by type alone. The
    // message and the direct call must give the same lines, hence the list taken twice.
    std::vector<std::string> once = {"<a x=\"1 & 2\">", "    <b />", "    <text />", "    <comment />", "</a>"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(sink.texts(), twice);
}

TEST_F(XmlIo, GathersTheTextOfTextNodes)
{
    ASSERT_EQ(parse("<desc>one<i>\n  two</i> say \"three\"\t\tfour <i>TEXT_HERE</i><i>   </i></desc>"), 0);
    t_linklist *texts = xmltree_document_getelementsbytagname(doc, gensym("text"));
    ASSERT_NE(texts, nullptr);
    char buf[64] = "";
    t_xmltree_textslurp context{buf, sizeof buf, 0};
    // Calls the gatherer for each text node in turn. The context carries the buffer, its size and
    // the position reached, so each node continues where the one before it stopped.
    linklist_funall(texts, reinterpret_cast<method>(reinterpret_cast<void (*)()>(xml_textslurp)), &context);
    // Runs of white space shrink to one blank, double quotes become single ones, and both the
    // TEXT_HERE node and the blank node add nothing. The position ends on the terminator.
    EXPECT_STREQ(buf, "one two say 'three' four ");
    EXPECT_EQ(context.position, static_cast<t_atom_long>(std::strlen(buf)));

    char small[8] = "";
    t_xmltree_textslurp bounded{small, sizeof small, 0};
    linklist_funall(texts, reinterpret_cast<method>(reinterpret_cast<void (*)()>(xml_textslurp)), &bounded);
    // A buffer of 8 bytes takes 7 characters and the terminator; the rest of the text is dropped.
    EXPECT_STREQ(small, "one two");
    linklist_chuck(texts);
}

TEST_F(XmlIo, SurvivesAllocationFailureAnywhere)
{
    const std::string text = "<?xml version=\"1.0\"?><a x=\"1\" y=\"2\"><b>text<![CDATA[c]]></b><!--n--></a>";
    for (int n = 1; n < 60; ++n) {
        SCOPED_TRACE(n);
        ConsoleSink sink;
        // Created before the failure is armed, so that n counts the allocations of the read and
        // not those of the document.
        t_xmltree_document *d = xmltree_document_new();
        ASSERT_NE(d, nullptr);
        sysmem_test_failnth(n);
        long result = xmltree_document_read_frombuffer(d, text.data(), static_cast<long>(text.size()));
        sysmem_test_failnth(0);
        EXPECT_TRUE(result == 0 || result == -1);
        // After a failed read this releases a tree that may be half built, which is as much part
        // of the test as the result above.
        object_free(d);
    }
}

// Writing and printing with each allocation failing in turn: the write
// answers -4 and stops where it was, the print posts what it had; nothing
// is left open or allocated (the sanitizer build checks that).
TEST_F(XmlIo, WritingWithEachAllocationFailingAnswersOutOfMemory)
{
    ASSERT_EQ(parse("<a x=\"&amp;1\"><b>t\xc3\xa9xt</b><![CDATA[c]]]]><![CDATA[>]]><!--n--><c y=\"2\"/></a>"), 0);
    xmltree_document_createheader(doc, gensym("us-ascii"));  // written with character references
    t_handle h = sysmem_newhandle(0);
    t_filehandle fh = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROW | SYSFILE_KEEPHANDLE, &fh), 0);
    ConsoleSink sink;
    int failed = kivtest::each_allocation_failing([&] {
        // The same file serves every pass, so the position goes back to the start, or the text of
        // each pass would follow that of the last.
        sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
        long result = xmltree_document_do_write_tofilehandle(doc, fh, 0);
        EXPECT_TRUE(result == 0 || result == KIV_ERR_OUT_OF_MEM) << result;
        xmltree_document_print(doc);
    });
    // Makes sure that the passes really met failing allocations; otherwise the expectations inside
    // would have held for nothing.
    EXPECT_GT(failed, 0);
    sysfile_close(fh);
    sysmem_freehandle(h);
    // The tree is as it was: written whole once memory is there.
    std::string text = written();
    // The closing tag comes last in the output, so finding it shows that the write reached the end
    // of the tree, and the reference shows that the header set above is still in force.
    EXPECT_NE(text.find("t&#233;xt"), std::string::npos);
    EXPECT_NE(text.find("</a>"), std::string::npos);
}

}  // namespace
