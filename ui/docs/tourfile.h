// What a guided tour's file says: the window's title, size, colours and
// lock, and its stops in file order. The file is a document from anywhere:
// every value is checked and anything wrong falls back to its default, so
// a hostile file can at worst give a tour of nothing. Main thread only.
#ifndef KIV_UI_DOCS_TOURFILE_H
#define KIV_UI_DOCS_TOURFILE_H

#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/symbol.h"

// The longest tour or stop file name looked up; a longer one is not
// found (never cut down to some other file's name).
constexpr size_t kTourNameBytes = 255;

struct TourStop {
    t_symbol *id = nullptr;          // empty: reachable only by its place
    t_symbol *patcher = nullptr;     // file name, empty when none
    t_symbol *subpatcher = nullptr;  // empty: the whole patcher
    long locked = 1;
    long notopaque = 1;  // "opaque" 0
    long lockedit = 0;
};

struct TourFile {
    t_symbol *title = nullptr;
    long locked = 1;
    double overlay[4] = {0, 0, 0, 0.4};
    double bgcolor[4] = {0.33, 0.33, 0.31, 1};
    long width = 800, height = 600;
    std::vector<TourStop> stops;
};

// The tour of a dictionary (null: the defaults and no stops).
TourFile tourfile_fromdictionary(t_dictionary *d);
// Finds the file along the search path (any type) into found (at least
// kTourNameBytes + 1 bytes) and *path: false when the name is empty,
// longer than kTourNameBytes, or not found.
bool tourfile_locate(const char *name, char *found, short *path);
// Reads the tour file of that name: a tour without stops when it cannot be
// found or read.
TourFile tourfile_read(const char *name);

#endif
