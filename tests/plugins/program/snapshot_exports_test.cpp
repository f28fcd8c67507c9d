// The snapshot reader's calls where a plug-in calls them: through the
// names libkiv.so exports.
#include <gtest/gtest.h>

#include <string>

#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/object.h"
#include "kiv/snapshot.h"
#include "kiv/symbol.h"

namespace {

// A failed parse is recorded but does not stop the test, and the null is passed on. The caller
// frees the result.
t_dictionary *dict(const char *json)
{
    t_dictionary *d = dictionary_fromjson(json);
    EXPECT_NE(d, nullptr) << json;
    return d;
}

// The outer snapshot is of type "list" and both its entries are of type "patcher", a difference
// the fitstype checks below depend on.
const char *kList = R"({"filetype": "snapshot", "type": "list", "version": 2, "name": "both",
    "origin": "lister", "snapshotlist": {"entries": [
        {"filetype": "snapshot", "type": "patcher", "version": 1, "name": "a", "snapshot": {"v": 1}},
        {"filetype": "snapshot", "type": "patcher", "version": 1, "name": "b", "snapshot": {"v": 2}}]}})";

TEST(SnapshotExports, AReaderAnswersWhatItsSnapshotHolds)
{
    t_dictionary *d = dict(kList);
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    // Freed before the first question to the reader, so the answers below cannot come from the
    // caller's dictionary.
    object_free(d);
    ASSERT_NE(r, nullptr) << "the reader keeps a copy of its own";
    EXPECT_EQ(snapshotreader_getname(r), gensym("both"));
    EXPECT_EQ(snapshotreader_getorigin(r), gensym("lister"));
    EXPECT_EQ(snapshotreader_haspayload(r), 0);
    EXPECT_EQ(snapshotreader_haslist(r), 1);
    t_symbol *patcher = gensym("patcher");
    // The last argument decides what is compared: with 1 the entries' types count, with 0 the
    // snapshot's own type, "list", which is not among the types asked for.
    EXPECT_EQ(snapshotreader_fitstype(r, 1, &patcher, 1), 1) << "every entry is a patcher snapshot";
    EXPECT_EQ(snapshotreader_fitstype(r, 1, &patcher, 0), 0) << "the list itself is no patcher snapshot";

    t_dictionary *list = nullptr;
    EXPECT_EQ(snapshotreader_getlist(r, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(dictionary_hasentry(list, gensym("entries")));
    // The list handed out belongs to the caller, who frees it separately from the reader.
    object_free(list);
    // Starting from a non-null value proves that the call itself writes the null. Having no
    // payload still returns 0; only a missing place for the result gives -1.
    t_dictionary *payload = reinterpret_cast<t_dictionary *>(1);
    EXPECT_EQ(snapshotreader_getpayload(r, &payload), 0);
    EXPECT_EQ(payload, nullptr) << "no payload, and no file to read one from";
    EXPECT_EQ(snapshotreader_getpayload(r, nullptr), -1);
    snapshotreader_free(r);
}

TEST(SnapshotExports, WhatIsNoSnapshotMakesNoReader)
{
    struct Case {
        const char *json;
        const char *why;
    };
    // Each case breaks one rule and keeps the others, so a refusal points to that rule: the first
    // has a name and a file type, but version 3.
    const Case cases[] = {
        {R"({"filetype": "snapshot", "type": "patcher", "version": 3, "name": "n"})", "a version above 2"},
        {R"({"filetype": "snapshot", "type": "patcher", "version": 1})", "no name"},
        {R"({"type": "patcher", "version": 1, "name": "n"})", "no file type"},
    };
    for (const Case &c : cases) {
        t_dictionary *d = dict(c.json);
        EXPECT_EQ(snapshotreader_from_dictionary(d), nullptr) << c.why;
        // A refused dictionary still belongs to the caller.
        object_free(d);
    }
    EXPECT_EQ(snapshotreader_from_dictionary(nullptr), nullptr);
    EXPECT_EQ(snapshotreader_haslist(nullptr), 0);
    EXPECT_EQ(snapshotreader_getname(nullptr), gensym(""));
    // These last calls return nothing to compare; the test passes if they come back from null
    // arguments.
    snapshotreader_free(nullptr);
    snapshotwriter_addpayload(nullptr, nullptr);
    snapshotwriter_addlist(nullptr, nullptr);
}

}  // namespace
