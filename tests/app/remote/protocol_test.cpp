// The remote-object protocol on a connection in memory: the exact bytes a
// message is written as, how a line is read back (empty lines, flags,
// content, damaged heads), and the limits that keep a peer from making
// the reader allocate what it announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/remote/remote_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/sysmem.h"
#include "app/kivobject.h"
#include "tests/app/remote/memconnection.h"
#include "tests/support/syslog_capture.h"

namespace {

using kivtest::memconnection_make;
using kivtest::t_memconnection;

using namespace std::string_literals;

// Atoms for the tables below: L a whole number, F a float and S a symbol.
t_atom L(t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}
t_atom F(double f)
{
    t_atom a;
    atom_setfloat(&a, f);
    return a;
}
t_atom S(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

// The protocol's functions take the connection as a plain object and reach its stream by the
// methods "read", "readline" and "write".
t_object *ob(t_memconnection *c) { return &c->ob; }

// What one read gave.
struct Read {
    long err = -1;
    std::string selector;
    std::vector<t_atom> atoms;
    long flags = 0;
    std::string content;
};

// Reads one message and turns what the reader allocated into values that need no freeing, so a
// test can keep several results side by side.
Read read_one(t_memconnection *c)
{
    Read r;
    t_symbol *s = nullptr;
    long ac = 0, contentlength = 0;
    t_atom *av = nullptr;
    char *content = nullptr;
    r.err = kivremote_doreadmessage(ob(c), &s, &ac, &av, &r.flags, &contentlength, &content);
    r.selector = s ? s->s_name : "";
    // The atoms are copied before their memory is freed. Symbols in them stay valid, because a
    // symbol is not owned by the atom that names it.
    r.atoms.assign(av, av + ac);
    // The announced length is used and not a closing zero, so zero bytes inside the content
    // survive.
    if (content)
        r.content.assign(content, static_cast<size_t>(contentlength));
    sysmem_freeptr(av);
    sysmem_freeptr(content);
    return r;
}

// The atoms as one line of text, for comparing with a table. No atoms give "" without asking for a
// conversion.
std::string text_of(const std::vector<t_atom> &atoms)
{
    char *text = nullptr;
    long size = 0;
    if (atoms.empty())
        return "";
    atom_gettext(static_cast<long>(atoms.size()), const_cast<t_atom *>(atoms.data()), &size, &text, 0);
    std::string out = text ? text : "";
    sysmem_freeptr(text);
    return out;
}

// What one message looks like on the wire, from a fresh connection. A failed send gives "error -1"
// and the like in place of the bytes, so it shows up in the same comparison.
std::string sent(const char *selector, std::vector<t_atom> atoms, long flags = 0, const std::string &content = "")
{
    t_memconnection *c = memconnection_make();
    long err = kivremote_sendmessage(ob(c), gensym(selector), static_cast<long>(atoms.size()), atoms.data(), flags,
                                     static_cast<long>(content.size()), content.empty() ? nullptr : content.data());
    std::string out = err == 0 ? *c->output : "error " + std::to_string(err);
    object_free(c);
    return out;
}

TEST(RemoteProtocol, MessagesAreWrittenAsTheirExactBytes)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::string expected;
    };
    // The expected strings with a zero byte need the s suffix: a plain literal would be cut at
    // that byte. The zero byte is there only when there are arguments, and content is followed by
    // its own CR LF, which its length of 5 does not count.
    const Case cases[] = {
        {"a request with one number", sent("object_free", {L(7)}), "remote message object_free 7\0\r\n"s},
        {"no arguments end with the selector", sent("ping", {}), "remote message ping\r\n"},
        {"flags and content", sent("x", {}, 1, "hello"), "remote flags 1 content-length 5 message x\r\nhello\r\n"},
        {"every symbol quoted, numbers in full, floats trimmed",
         sent("object_method_typed", {L(12), S("set"), F(1.5), L(-3000000000LL)}),
         "remote message object_method_typed 12 \"set\" 1.5 -3000000000\0\r\n"s},
        {"a reply with an error first", sent("object_new_typed_response", {L(0), L(1)}),
         "remote message object_new_typed_response 0 1\0\r\n"s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(RemoteProtocol, AHeadPast2047BytesIsNotSent)
{
    // The fixed part is 15 bytes, so 2032 letters make a head of exactly 2047. The closing CR LF
    // is not counted; one more letter is refused.
    std::string selector(2047 - std::string("remote message ").size(), 's');
    EXPECT_NE(sent(selector.c_str(), {}).rfind("error", 0), 0u) << "exactly 2047 bytes still fit";
    EXPECT_EQ(sent((selector + "s").c_str(), {}), "error -1");
}

TEST(RemoteProtocol, LinesReadBack)
{
    struct Case {
        const char *name;
        std::string input;
        long err;
        const char *selector;
        const char *atoms;
        long flags;
        std::string content;
    };
    // The content "he", a zero byte and "lo" is 5 bytes long, as announced. In the case cut short
    // 10 are announced and 3 are there, so the connection's "read" gives -1 and the message fails
    // although its line was good.
    const Case cases[] = {
        {"a request", "remote message object_free 7\0\r\n"s, 0, "object_free", "7", 0, ""},
        {"empty lines before it are skipped", "\r\n\n\r\nremote message x\r\n", 0, "x", "", 0, ""},
        {"\"remote \" anywhere in the line", "junk remote message x 1\r\n", 0, "x", "1", 0, ""},
        {"flags", "remote flags 3 message x\r\n", 0, "x", "", 3, ""},
        {"flags and content", "remote flags 1 content-length 5 message x\r\nhe\0lo\r\n"s, 0, "x", "", 1, "he\0lo"s},
        {"carriage returns anywhere are dropped", "remote mess\rage x 1\r\r\n", 0, "x", "1", 0, ""},
        {"no \"remote \"", "hello\r\n", -1, "", "", 0, ""},
        {"no \"message \"", "remote flags 1 x\r\n", -1, "", "", 1, ""},
        {"flags without a blank after them", "remote flags 3\r\n", -1, "", "", 3, ""},
        {"the peer closes inside the line", "remote message x 1", -1, "", "", 0, ""},
        {"the content is cut short", "remote content-length 10 message x\r\nabc", -1, "x", "", 0, ""},
        {"nothing at all", "", -1, "", "", 0, ""},
    };
    for (const Case &c : cases) {
        t_memconnection *conn = memconnection_make(c.input);
        Read r = read_one(conn);
        EXPECT_EQ(r.err, c.err) << c.name;
        // Selector, atoms and content are compared only after a good read. The flags are compared
        // after a failed one too, because they are stored before the rest of the line is judged:
        // "remote flags 3" gives -1 and still 3.
        if (c.err == 0) {
            EXPECT_EQ(r.selector, c.selector) << c.name;
            EXPECT_EQ(text_of(r.atoms), c.atoms) << c.name;
            EXPECT_EQ(r.content, c.content) << c.name;
        }
        EXPECT_EQ(r.flags, c.flags) << c.name;
        object_free(conn);
    }
}

TEST(RemoteProtocol, SymbolsAndNumbersCrossUnchanged)
{
    // Symbols that a careless writer would change: with blanks, a quote, a backslash, digits or
    // nothing in them. "12" stays a symbol only because it travels in quotes.
    std::vector<t_atom> atoms = {S("a b"), S("q\"uote"), S("back\\slash"), S("12"), S(""), F(-0.25), L(42)};
    t_memconnection *c = memconnection_make(sent("x", atoms));
    Read r = read_one(c);
    ASSERT_EQ(r.err, 0);
    ASSERT_EQ(r.atoms.size(), atoms.size());
    for (size_t i = 0; i < atoms.size(); ++i) {
        // The type is checked on its own, since the number comparison below reads whole numbers
        // and floats alike as floats and would not tell them apart.
        EXPECT_EQ(atom_gettype(&r.atoms[i]), atom_gettype(&atoms[i])) << i;
        if (atom_gettype(&atoms[i]) == A_SYM)
            EXPECT_STREQ(atom_getsym(&r.atoms[i])->s_name, atom_getsym(&atoms[i])->s_name) << i;
        else
            EXPECT_EQ(atom_getfloat(&r.atoms[i]), atom_getfloat(&atoms[i])) << i;
    }
    object_free(c);
}

TEST(RemoteProtocol, MessagesInARowReadBackWhole)
{
    // The CR LF after the first one's content reads as an empty line.
    std::string stream = sent("first", {L(1)}, 0, "abc") + sent("second", {}) + sent("third", {}, 1, "z");
    t_memconnection *c = memconnection_make(stream);
    // Initialisers in one declaration run from left to right, so a, b and d are the messages in
    // stream order.
    Read a = read_one(c), b = read_one(c), d = read_one(c);
    EXPECT_EQ(a.err, 0);
    EXPECT_EQ(a.content, "abc");
    EXPECT_EQ(b.err, 0);
    EXPECT_EQ(b.selector, "second");
    EXPECT_EQ(d.selector, "third");
    EXPECT_EQ(d.content, "z");
    EXPECT_EQ(read_one(c).err, -1) << "the end of the stream";
    object_free(c);

    // Content announced on a line without "message " is still consumed.
    c = memconnection_make("remote content-length 3 x\r\nabc\r\n" + sent("next", {}));
    // The line is refused, but its three bytes of content are taken off the stream. What is left
    // starts with a CR LF, skipped as an empty line, and then the next message; otherwise "abc"
    // would be read as a line.
    EXPECT_EQ(read_one(c).err, -1);
    EXPECT_EQ(read_one(c).selector, "next");
    object_free(c);
}

TEST(RemoteProtocol, AnnouncedLengthsBeyondTheLimitEndTheReadUnread)
{
    // The limit is 268435456, or 2 to the 28th, so the second length is one too many. The last two
    // do not fit in 64 bits and must not wrap round to a length that passes.
    const char *lengths[] = {"300000000", "268435457", "-5", "99999999999999999999999", "-99999999999999999999"};
    for (const char *length : lengths) {
        t_memconnection *c = memconnection_make("remote content-length "s + length + " message x\r\nabc\r\n");
        EXPECT_EQ(read_one(c).err, -1) << length;
        EXPECT_EQ(c->reads, 0) << length << ": nothing was read, so nothing was allocated for it";
        object_free(c);
    }
    // The limit itself is a length like any other.
    t_memconnection *c = memconnection_make("remote content-length 268435456 message x\r\n");
    EXPECT_EQ(read_one(c).err, -1);
    // The result is -1 here as well, because the stream holds no content. Only the count shows the
    // difference: the length was accepted and "read" was asked once.
    EXPECT_EQ(c->reads, 1);
    object_free(c);
}

TEST(RemoteProtocol, ALineOverOneMebibyteEndsTheRead)
{
    const std::string head = "remote message x ";
    // The head is 17 bytes and is filled up to 1048575, one less than 1 MiB. The CR LF is not part
    // of that count.
    std::string fits = head + std::string((1 << 20) - 1 - head.size(), 'a') + "\r\n";
    t_memconnection *c = memconnection_make(fits);
    EXPECT_EQ(read_one(c).err, 0) << "a line of 1 MiB less its closing zero byte";
    object_free(c);

    c = memconnection_make(head + std::string(1 << 20, 'a') + "\r\n");
    // Neither start value is a possible result, so the checks below prove that both were written
    // on failure. The pointer is never followed.
    char *line = reinterpret_cast<char *>(1);
    long length = -1;
    EXPECT_EQ(kivremote_conn_readline(ob(c), &line, &length), -1);
    EXPECT_EQ(line, nullptr);
    // The length tells how far the line was read before it was given up, though no line is handed
    // back.
    EXPECT_EQ(length, (1 << 20) - 1);
    object_free(c);
}

TEST(RemoteProtocol, AReadOnTheMainThreadGivesWhatItRead)
{
    t_memconnection *c = memconnection_make(sent("object_get_response", {L(0), L(4)}));
    t_symbol *s = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    // The three null pointers are for flags, content length and content, which a caller may leave
    // out.
    ASSERT_EQ(kivremote_readmessage(ob(c), &s, &ac, &av, nullptr, nullptr, nullptr), 0);
    // Equal names give the same symbol, so comparing the pointers is enough.
    EXPECT_EQ(s, gensym("object_get_response"));
    EXPECT_EQ(text_of({av, av + ac}), "0 4");
    sysmem_freeptr(av);
    object_free(c);
}

TEST(RemoteProtocol, TheTraceNamesTheSideTheTimeAndTheThread)
{
    kivtest::SyslogCapture log;
    sent("x", {L(1)});
    EXPECT_TRUE(log.lines().empty()) << "off until \"debugipc\" turns it on";
    // The switch is global. It is turned off again before the first assertion, so a failure below
    // cannot leave the trace on for later tests.
    g_kivremote_cpost_enable = 1;
    sent("x", {L(1)});
    kivremote_cpost(0, "%s\n", std::string(3000, 'a').c_str());
    g_kivremote_cpost_enable = 0;
    std::vector<std::string> lines = log.lines();
    // Two lines from the send, on entry and on return, and one from the direct call. The send made
    // before the switch added none.
    ASSERT_EQ(lines.size(), 3u);
    // "KIV (seconds.microseconds): ", the microseconds in six places.
    const std::string &first = lines[0];
    ASSERT_EQ(first.rfind("KIV (", 0), 0u) << first;
    const size_t dot = first.find('.'), close = first.find("): ");
    ASSERT_NE(close, std::string::npos) << first;
    EXPECT_EQ(close - dot - 1, 6u) << first;
    // The 3 steps over "): " to the text, where the message stands without its zero byte and CR
    // LF.
    EXPECT_EQ(first.substr(close + 3), "kivremote_sendmessage: (main thread) [remote message x 1]\n");
    EXPECT_EQ(lines[1].substr(lines[1].find("): ") + 3), "kivremote_sendmessage: out err=0\n");
    // The text is cut at 2048 bytes, and the system log keeps 2047 bytes of
    // a line: a long one ends there, with nothing after the text.
    EXPECT_EQ(lines[2].size(), 2047u);
    // Nothing but the letter up to the end, so the line break of the format was cut off with the
    // rest of the 3000.
    EXPECT_EQ(lines[2].find_first_not_of('a', lines[2].find("): ") + 3), std::string::npos);
}

}  // namespace
