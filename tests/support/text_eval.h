// Message text evaluated as the loader evaluates a text file: each message
// goes to the object bound to its first symbol. For tests of files that are
// read back through the loader (text preferences), and of messages to named
// objects written as text ("kiv midilist;").
#ifndef KIV_TESTS_SUPPORT_TEXT_EVAL_H
#define KIV_TESTS_SUPPORT_TEXT_EVAL_H

#include <string>

namespace kivtest {

// Evaluates the text's messages.
void eval_text(const std::string &text);

// Reads the file of that name in the folder (a path id), evaluates it and
// gives its text in *text (when not null): false when it cannot be read.
bool eval_file(const char *name, short path, std::string *text = nullptr);

}  // namespace kivtest

#endif
