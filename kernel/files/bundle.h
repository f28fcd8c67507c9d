// Bundles on disk: plug-ins ("Foo.kvo"), frameworks ("Foo.framework") and
// the signal engine share one layout, read here:
//
//     Foo.kvo/Contents/Info.plist          property list (optional)
//     Foo.kvo/Contents/Linux/<executable>  the code, an ELF shared object
//
// The executable's name is the property list's "CFBundleExecutable", else
// the folder's name less its suffix. The property list is read with expat:
// its top-level text values and its dictionary "VtlObjectProperties"; any
// other kind of value is passed over. Nothing here loads code: the callers
// decide, from what is read, whether to load it.
//
// Plain file work on the arguments alone: any thread.
#ifndef KIV_KERNEL_FILES_BUNDLE_H
#define KIV_KERNEL_FILES_BUNDLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The processor type that stands for x86-64 code in a list of
// architectures (64-bit x86, as the Mach-O family numbers it).
inline constexpr uint32_t kBundleArchX86_64 = 0x01000007;
// Property keys and values are cut to these many bytes (at a character
// boundary); top-level texts to kBundleTextBytes.
inline constexpr size_t kBundleKeyBytes = 255;
inline constexpr size_t kBundleValueBytes = 511;
inline constexpr size_t kBundleTextBytes = 1023;
// A property list longer than this is not read (and not a property list).
inline constexpr size_t kBundlePlistMaxBytes = 1 << 20;

// What the program reads of a property list, in document order; a key
// given twice keeps both, and lookups take the last.
struct bundle_plist {
    std::vector<std::pair<std::string, std::string>> strings;     // top-level text values
    std::vector<std::pair<std::string, std::string>> properties;  // "VtlObjectProperties"
};

struct bundle_info {
    std::string folder;      // the bundle folder as given, without a final '/'
    std::string executable;  // folder + "/Contents/Linux/" + the executable's name
    bool hasplist = false;   // Contents/Info.plist was there
    bundle_plist plist;
};

// Reads a property list from text. true when the text is one: well-formed
// XML whose root element is "plist" and that declares no entities (then out
// holds what it says); false otherwise, out then empty.
bool bundle_plist_read(const char *text, size_t size, bundle_plist &out);

// The last top-level text value of the key, or null.
const std::string *bundle_plist_string(const bundle_plist &plist, const char *key);

// Reads the bundle at the native folder path. false when Contents is not a
// folder; when Info.plist is there but is no property list (also when it
// cannot be read, is not a plain file or is longer than
// kBundlePlistMaxBytes); or when its "CFBundleExecutable" is not a plain
// file name (empty, ".", "..", holding '/', or longer than 255 bytes), so
// that a bundle never names code outside its own Linux folder. When it is
// false and why is given, *why is the one of the texts below that says what
// is wrong.
inline constexpr const char *kBundleNoContents = "bundle has no Contents folder";
inline constexpr const char *kBundleBadPlist = "bundle's Info.plist is not a property list";
inline constexpr const char *kBundleBadExecutableName = "bundle's CFBundleExecutable is not a file name";
bool bundle_open(const char *folder, bundle_info &out, const char **why = nullptr);

// The architectures of an executable from its first bytes, as processor
// types: one for an ELF file (kBundleArchX86_64 for 64-bit x86-64 code);
// none when the bytes are not the start of an ELF file.
std::vector<uint32_t> bundle_architectures_of(const unsigned char *header, size_t size);
// The same, read from the file; none when it cannot be read or is not a
// plain file.
std::vector<uint32_t> bundle_architectures(const std::string &executable);

#endif
