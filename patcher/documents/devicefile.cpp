// Device files (".hkvd"): one patcher wrapped so that the partner host can
// load it as an audio effect, a MIDI effect or an instrument. The file is a
// run of blocks, each a four-character tag, a 32-bit little-endian size and
// that many bytes: "hkpf" (the kind, four equal letters), an optional
// "anno" (annotation text and its zero byte) and "ptch" (the patcher file's
// bytes unchanged). No padding, no checksum.
//
// The writer sits beside the reader (hkvd.cpp); the application object
// writes one next to a patcher file ("makehkvd") and opens one as a test
// device ("openhkvd") through it.
#include "patcher/documents/devicefile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/fileformat.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/xpcoll.h"

namespace {

constexpr t_fourcc kPatcherTypes[] = {fileformat_fourcc("JSON"), fileformat_fourcc("kivb"), fileformat_fourcc("TEXT")};
constexpr short kPatcherTypeCount = 3;
constexpr t_fourcc kDeviceType = fileformat_fourcc("hkvd");

void put_tag(std::vector<unsigned char> &out, const char *tag) { out.insert(out.end(), tag, tag + 4); }

void put_size(std::vector<unsigned char> &out, uint32_t size)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(size >> shift));
}

// The kind named by a word, or null for any other word.
const char *kind_of(t_symbol *word)
{
    static const struct {
        const char *long_word;
        const char *short_word;
        const char *kind;
    } kinds[] = {{"audio", "a", "aaaa"}, {"midi", "m", "mmmm"}, {"instrument", "i", "iiii"}};
    for (const auto &k : kinds)
        if (word == gensym(k.long_word) || word == gensym(k.short_word))
            return k.kind;
    return nullptr;
}

// Where the patcher file is: its name and folder.
struct Source {
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
};

// The file named by the arguments, located or chosen; false when none.
bool find_source(long ac, t_atom *av, long nameindex, Source &src)
{
    if (ac == 2) {
        t_symbol *name = atom_getsym(av + nameindex);
        strncpy_zero(src.name, name ? name->s_name : "", sizeof src.name);
        t_fourcc type = 0;
        if (src.name[0] &&
            locatefile_extended(src.name, &src.path, &type, kPatcherTypes, kPatcherTypeCount) == 0)
            return true;
    } else if (ac >= 3) {
        t_symbol *name = atom_getsym(av + 1);
        strncpy_zero(src.name, name ? name->s_name : "", sizeof src.name);
        src.path = static_cast<short>(atom_getlong(av + 2));
        if (src.name[0])
            return true;
    }
    t_fourcc types[kPatcherTypeCount] = {kPatcherTypes[0], kPatcherTypes[1], kPatcherTypes[2]};
    t_fourcc type = 0;
    src.name[0] = 0;
    return interface_open_dialog(src.name, &src.path, &type, types, kPatcherTypeCount) == 0 && src.name[0];
}

// The patcher file's bytes; false when it cannot be opened or read, is
// empty, or is too large for the format's 32-bit sizes.
bool read_source(const Source &src, std::vector<unsigned char> &bytes)
{
    t_filehandle fh = nullptr;
    if (path_opensysfile(src.name, src.path, &fh, READ_PERM) != 0)
        return false;
    t_ptr_size size = 0;
    bool ok = sysfile_geteof(fh, &size) == 0 && size > 0 && size <= UINT32_MAX - 64;
    if (ok) {
        bytes.resize(size);
        t_ptr_size count = size;
        ok = sysfile_read(fh, &count, bytes.data()) == 0 && count == size;
    }
    sysfile_close(fh);
    return ok;
}

// The patcher's name cut at its last "." with ".hkvd" in place of the rest.
std::string device_name(const char *patcher)
{
    std::string name = patcher;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name + ".hkvd";
}

// The device image: the kind block, the annotation block when there is an
// annotation, the patcher block.
void hkvd_image(const char *kind, const char *annotation, const std::vector<unsigned char> &patcher,
                std::vector<unsigned char> &image)
{
    image.clear();
    put_tag(image, "hkpf");
    put_size(image, 4);
    put_tag(image, kind);
    if (annotation) {
        size_t n = std::strlen(annotation) + 1;
        put_tag(image, "anno");
        put_size(image, static_cast<uint32_t>(n));
        image.insert(image.end(), annotation, annotation + n);
    }
    put_tag(image, "ptch");
    put_size(image, static_cast<uint32_t>(patcher.size()));
    image.insert(image.end(), patcher.begin(), patcher.end());
}

// Written whole through a new file renamed over the old one, so an
// existing device file is either replaced completely or left as it was.
void write_device(const std::string &name, short path, const std::vector<unsigned char> &image)
{
    if (sysfile_replacewithbytes(name.c_str(), path, image.data(), image.size()) != 0)
        error("Could not open %s for writing", name.c_str());
}

}  // namespace

void devicefile_make(long ac, t_atom *av)
{
    if (!av)
        ac = 0;
    const char *kind = nullptr;
    long nameindex = 1;
    if (ac > 0 && atom_gettype(av) == A_SYM && atom_getsym(av) != gensym("")) {
        kind = kind_of(atom_getsym(av));
        if (!kind)
            nameindex = 0;
    }
    Source src;
    if (!find_source(ac, av, nameindex, src))
        return;
    std::string annotation;
    bool annotated = ac >= 4;
    if (annotated) {
        t_symbol *text = atom_getsym(av + 3);
        annotation = text ? text->s_name : "";
    }
    std::vector<unsigned char> patcher;
    if (annotation.size() > UINT32_MAX - 64 || !read_source(src, patcher))
        return;
    std::vector<unsigned char> image;
    hkvd_image(kind ? kind : "aaaa", annotated ? annotation.c_str() : nullptr, patcher, image);
    write_device(device_name(src.name), src.path, image);
}

void devicefile_open(long ac, t_atom *av)
{
    char name[KIV_PATH_CHARS] = "";
    short path = 0;
    t_fourcc type = kDeviceType;
    t_symbol *given = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (given && given->s_name[0])
        strncpy_zero(name, given->s_name, sizeof name);
    if (!name[0] || locatefile_extended(name, &path, &type, &kDeviceType, 1) != 0) {
        t_fourcc types[1] = {kDeviceType};
        name[0] = 0;
        if (interface_open_dialog(name, &path, &type, types, 1) != 0 || !name[0])
            return;
    }
    t_handle data = nullptr;
    if (loader_loadhkvd_tohandle(name, path, &data) != 0 || !data)
        return;
    t_object *device = lowload_jpatcher_fromhkvd_data(gensym("testdevice"), *data,
                                                      static_cast<long>(sysmem_handlesize(data)), nullptr);
    if (device)
        object_method(device, gensym("vis"));
    sysmem_freehandle(data);
}
