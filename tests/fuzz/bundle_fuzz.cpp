// Fuzz target for reading plug-in bundles: the architecture from the first
// bytes of an executable, and the property list, from memory and, for one
// input in two, from a bundle on disk. Beside the sanitizers' checks it
// asserts that an ELF header gives one architecture and anything else none,
// that what a property list gives is cut to its limits at character
// boundaries, that a refused list gives nothing, and that an opened bundle's
// executable lies in its own Linux folder.
//
// Input: byte 0 chooses the paths, bytes 1 to 64 are the executable's first
// bytes, the rest is the property list.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/files/bundle.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr const char *kTarget = "bundle_fuzz";
constexpr size_t kHeader = 64;

[[noreturn]] void fuzzfail(const char *what, const char *detail = "") { kivfuzz::fail(kTarget, what, detail); }

// No UTF-8 sequence is cut short at the end of the text.
bool ends_whole(const std::string &text)
{
    size_t start = text.size();
    size_t continuation = 0;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xc0) == 0x80 && continuation < 4) {
        --start;
        ++continuation;
    }
    if (start == 0)
        return continuation == 0;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const size_t wanted = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
    return continuation == wanted || lead < 0x80;
}

void check_plist(const bundle_plist &plist)
{
    for (const auto &[key, value] : plist.properties) {
        if (key.size() > kBundleKeyBytes || value.size() > kBundleValueBytes)
            fuzzfail("a property beyond its limits");
        if (!ends_whole(key) || !ends_whole(value))
            fuzzfail("a property cut inside a character");
    }
    for (const auto &[key, value] : plist.strings)
        if (key.size() > kBundleTextBytes || value.size() > kBundleTextBytes)
            fuzzfail("a text beyond its limit");
}

void check_architectures(const uint8_t *header, size_t size)
{
    const std::vector<uint32_t> types = bundle_architectures_of(header, size);
    const bool elf = size >= 20 && std::memcmp(header, "\x7f" "ELF", 4) == 0 && (header[4] == 1 || header[4] == 2) &&
                     (header[5] == 1 || header[5] == 2);
    if (types.size() != (elf ? 1u : 0u))
        fuzzfail("an ELF header gives one architecture, anything else none");
}

// A bundle folder of the run, rewritten for each input.
const std::string &bundle_folder()
{
    static std::string folder;
    if (folder.empty()) {
        char made[] = "/tmp/kivbundlefuzzXXXXXX";
        if (!mkdtemp(made))
            fuzzfail("no temporary folder");
        folder = std::string(made) + "/Fuzz.kvo";
        ::mkdir(folder.c_str(), 0700);
        ::mkdir((folder + "/Contents").c_str(), 0700);
        ::mkdir((folder + "/Contents/Linux").c_str(), 0700);
    }
    return folder;
}

void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        fuzzfail("cannot write the bundle");
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void check_on_disk(const uint8_t *header, size_t headersize, const char *text, size_t textsize)
{
    const std::string &folder = bundle_folder();
    write_file(folder + "/Contents/Info.plist", text, textsize);
    write_file(folder + "/Contents/Linux/Fuzz", header, headersize);
    bundle_info info;
    if (!bundle_open(folder.c_str(), info))
        return;
    const std::string linux_folder = folder + "/Contents/Linux/";
    if (info.executable.compare(0, linux_folder.size(), linux_folder) != 0 ||
        info.executable.find('/', linux_folder.size()) != std::string::npos ||
        info.executable.size() == linux_folder.size())
        fuzzfail("an executable outside the bundle's Linux folder", info.executable.c_str());
    check_plist(info.plist);
    const std::vector<uint32_t> types = bundle_architectures(info.executable);
    if (info.executable == linux_folder + "Fuzz" && types != bundle_architectures_of(header, headersize))
        fuzzfail("the file and its bytes disagree on the architecture");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::start_quietly();
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const size_t headersize = std::min(size - 1, kHeader);
    const uint8_t *header = data + 1;
    const char *text = reinterpret_cast<const char *>(data + 1 + headersize);
    const size_t textsize = size - 1 - headersize;

    check_architectures(header, headersize);
    bundle_plist plist;
    if (bundle_plist_read(text, textsize, plist))
        check_plist(plist);
    else if (!plist.strings.empty() || !plist.properties.empty())
        fuzzfail("a refused property list gave something");
    if (mode & 1)
        check_on_disk(header, headersize, text, textsize);
    return 0;
}
