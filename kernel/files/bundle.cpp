// Reading bundles: the property list with expat, the executable's place,
// and the architecture from the executable's ELF header.
#include "kernel/files/bundle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expat.h>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/inotify.h"

namespace {

// ---- The property list

// Where a text being gathered goes when its element ends.
enum class Gather { none, key, string, propkey, propstring };

struct PlistReader {
    XML_Parser parser = nullptr;
    bundle_plist *out = nullptr;
    bool refused = false;  // an entity declaration, or a root that is not "plist"
    int depth = 0;         // of the element being read; the root is 1
    int topdict = 0;       // depth-2 elements seen; the top dictionary is the first
    bool intop = false;    // inside the top dictionary (as the first element of the root)
    bool inprops = false;  // inside its "VtlObjectProperties"
    bool haskey = false;   // a key of the current dictionary awaits its value
    std::string key;
    bool haspropkey = false;
    std::string propkey;
    Gather gather = Gather::none;
    int gatherdepth = 0;
    std::string text;
};

// The text cut to at most limit bytes, never inside a UTF-8 sequence.
std::string cut_text(const std::string &text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

size_t gather_limit(Gather g)
{
    switch (g) {
    case Gather::propkey:
        return kBundleKeyBytes;
    case Gather::propstring:
        return kBundleValueBytes;
    default:
        return kBundleTextBytes;
    }
}

void gather_begin(PlistReader &r, Gather g)
{
    r.gather = g;
    r.gatherdepth = r.depth;
    r.text.clear();
}

void plist_start_top(PlistReader &r, const char *name)
{
    if (std::strcmp(name, "key") == 0) {
        gather_begin(r, Gather::key);
    } else if (r.haskey && std::strcmp(name, "string") == 0) {
        gather_begin(r, Gather::string);
    } else if (r.haskey && std::strcmp(name, "dict") == 0 && r.key == "VtlObjectProperties") {
        r.inprops = true;
    }
}

void plist_start_props(PlistReader &r, const char *name)
{
    if (std::strcmp(name, "key") == 0)
        gather_begin(r, Gather::propkey);
    else if (r.haspropkey && std::strcmp(name, "string") == 0)
        gather_begin(r, Gather::propstring);
}

void XMLCALL plist_start(void *data, const XML_Char *name, const XML_Char **)
{
    auto &r = *static_cast<PlistReader *>(data);
    ++r.depth;
    if (r.gather != Gather::none)
        return;  // markup inside a key or a text: its text only is kept
    if (r.depth == 1) {
        if (std::strcmp(name, "plist") != 0) {
            r.refused = true;
            XML_StopParser(r.parser, XML_FALSE);
        }
    } else if (r.depth == 2) {
        r.intop = ++r.topdict == 1 && std::strcmp(name, "dict") == 0;
    } else if (r.depth == 3 && r.intop) {
        plist_start_top(r, name);
    } else if (r.depth == 4 && r.inprops) {
        plist_start_props(r, name);
    }
}

void gather_end(PlistReader &r)
{
    std::string text = cut_text(r.text, gather_limit(r.gather));
    switch (r.gather) {
    case Gather::key:
        r.key = std::move(text);
        r.haskey = true;
        break;
    case Gather::string:
        r.out->strings.emplace_back(r.key, std::move(text));
        r.haskey = false;
        break;
    case Gather::propkey:
        r.propkey = std::move(text);
        r.haspropkey = true;
        break;
    case Gather::propstring:
        r.out->properties.emplace_back(r.propkey, std::move(text));
        r.haspropkey = false;
        break;
    case Gather::none:
        break;
    }
    r.gather = Gather::none;
}

void XMLCALL plist_end(void *data, const XML_Char *)
{
    auto &r = *static_cast<PlistReader *>(data);
    if (r.gather != Gather::none) {
        if (r.depth == r.gatherdepth)
            gather_end(r);
    } else if (r.depth == 3 && r.intop) {
        // A value of another kind: its key is used up.
        r.haskey = false;
        r.inprops = false;
    } else if (r.depth == 4 && r.inprops) {
        r.haspropkey = false;
    } else if (r.depth == 2) {
        r.intop = false;
    }
    --r.depth;
}

void XMLCALL plist_text(void *data, const XML_Char *s, int len)
{
    auto &r = *static_cast<PlistReader *>(data);
    // A little beyond the limit, so the cut can find a character boundary.
    size_t room = gather_limit(r.gather) + 4;
    if (r.gather == Gather::none || len <= 0 || r.text.size() >= room)
        return;
    r.text.append(s, std::min(static_cast<size_t>(len), room - r.text.size()));
}

// Property lists declare no entities: one that does is refused before its
// expansion can cost anything.
void XMLCALL plist_entity(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                          const XML_Char *, const XML_Char *, const XML_Char *)
{
    auto &r = *static_cast<PlistReader *>(data);
    r.refused = true;
    XML_StopParser(r.parser, XML_FALSE);
}

// ---- Files

bool read_plain_file(const std::string &path, size_t limit, std::string &out, bool &missing)
{
    missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        missing = errno == ENOENT;
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

// The property lists read, by pathname, each with the file's identity and
// state when it was read: a bundle is opened several times a run (the
// loader, the MIDI layer, the preload helper), and a list that has not
// changed since is not read and parsed again. Any thread, under the lock.
struct PlistRead {
    folderwatch_stamp stamp;
    bundle_plist plist;
};

struct PlistCache {
    std::mutex lock;
    std::map<std::string, PlistRead> byname;
};

PlistCache &plist_cache()
{
    static PlistCache *cache = new PlistCache;  // never destroyed: any thread may still read
    return *cache;
}

// The bundle's property list into out: true when read (hasplist then
// says whether there was one), false when it is unreadable or no list.
bool plist_load(const std::string &path, bundle_info &out)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        out.hasplist = false;
        return errno == ENOENT;
    }
    PlistCache &cache = plist_cache();
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        auto found = cache.byname.find(path);
        if (S_ISREG(st.st_mode) && found != cache.byname.end() && found->second.stamp == folderwatch_stampof(st)) {
            out.plist = found->second.plist;
            out.hasplist = true;
            return true;
        }
    }
    std::string text;
    bool missing = false;
    if (!read_plain_file(path, kBundlePlistMaxBytes, text, missing)) {
        out.hasplist = false;
        return missing;
    }
    if (!bundle_plist_read(text.data(), text.size(), out.plist))
        return false;
    out.hasplist = true;
    // Kept only when the file was not changed while it was read.
    struct stat after;
    if (::stat(path.c_str(), &after) == 0 && folderwatch_stampof(after) == folderwatch_stampof(st)) {
        std::lock_guard<std::mutex> hold(cache.lock);
        cache.byname[path] = PlistRead{folderwatch_stampof(st), out.plist};
    }
    return true;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder's own name less its suffix ("Foo.kvo" gives "Foo").
std::string default_executable(const std::string &folder)
{
    size_t slash = folder.find_last_of('/');
    std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    size_t point = name.find_last_of('.');
    if (point != std::string::npos && point > 0)
        name.resize(point);
    return name;
}

bool plain_file_name(const std::string &name)
{
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// ---- ELF

// Processor types of the Mach-O family for the ELF machines that a
// bundle's code is likely to be built for.
uint32_t processor_type(unsigned machine, bool wide)
{
    constexpr uint32_t kWide = 0x01000000;  // the 64-bit ABI flag
    switch (machine) {
    case 62:  // EM_X86_64
        return wide ? kBundleArchX86_64 : 7;
    case 3:  // EM_386
        return 7;
    case 183:  // EM_AARCH64
        return kWide | 12;
    case 40:  // EM_ARM
        return 12;
    case 21:  // EM_PPC64
        return kWide | 18;
    case 20:  // EM_PPC
        return 18;
    default:
        return (wide ? kWide : 0) | (0x10000 + machine);  // kept apart from every known type
    }
}

}  // namespace

bool bundle_plist_read(const char *text, size_t size, bundle_plist &out)
{
    out = bundle_plist{};
    if (!text || size > kBundlePlistMaxBytes)
        return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return false;
    PlistReader reader;
    reader.parser = parser;
    reader.out = &out;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, plist_start, plist_end);
    XML_SetCharacterDataHandler(parser, plist_text);
    XML_SetEntityDeclHandler(parser, plist_entity);
    bool ok = XML_Parse(parser, text, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK && !reader.refused;
    XML_ParserFree(parser);
    if (!ok)
        out = bundle_plist{};
    return ok;
}

const std::string *bundle_plist_string(const bundle_plist &plist, const char *key)
{
    if (!key)
        return nullptr;
    for (auto it = plist.strings.rbegin(); it != plist.strings.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

bool bundle_open(const char *folder, bundle_info &out, const char **why)
{
    out = bundle_info{};
    const auto refuse = [&](const char *reason) {
        out = bundle_info{};
        if (why)
            *why = reason;
        return false;
    };
    if (!folder || !folder[0])
        return refuse(kBundleNoContents);
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!is_folder(root + "/Contents"))
        return refuse(kBundleNoContents);
    if (!plist_load(root + "/Contents/Info.plist", out))
        return refuse(kBundleBadPlist);
    const std::string *named = bundle_plist_string(out.plist, "CFBundleExecutable");
    std::string name = named ? *named : default_executable(root);
    if (!plain_file_name(name))
        return refuse(kBundleBadExecutableName);
    out.folder = root;
    out.executable = root + "/Contents/Linux/" + name;
    return true;
}

std::vector<uint32_t> bundle_architectures_of(const unsigned char *header, size_t size)
{
    // e_ident (16 bytes), e_type (2), e_machine (2).
    if (!header || size < 20 || std::memcmp(header, "\x7f" "ELF", 4) != 0)
        return {};
    const unsigned char wordsize = header[4];  // EI_CLASS: 1 32-bit, 2 64-bit
    const unsigned char order = header[5];     // EI_DATA: 1 little-endian, 2 big-endian
    if ((wordsize != 1 && wordsize != 2) || (order != 1 && order != 2))
        return {};
    unsigned machine = order == 1 ? header[18] | (header[19] << 8) : (header[18] << 8) | header[19];
    return {processor_type(machine, wordsize == 2)};
}

std::vector<uint32_t> bundle_architectures(const std::string &executable)
{
    // Only the header is wanted: a longer file is read in part.
    int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st;
    unsigned char bytes[64];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    return n > 0 ? bundle_architectures_of(bytes, static_cast<size_t>(n)) : std::vector<uint32_t>{};
}
