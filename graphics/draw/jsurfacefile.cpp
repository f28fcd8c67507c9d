// Image surfaces from and to files, memory, base64 text and bundle
// resources, the cache of surfaces loaded by name, and the list of image
// file types.
#include <cstring>

#include "graphics/draw/jgraphics_internal.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"

namespace {

// State shared by jgraphics_image_surface_create_referenced, which makes the table on first use
// and fills it, and jgraphics_surface_uncache, which takes surfaces out again.
struct SurfaceFileModule {
    // An entry does not keep its surface alive, so it has to be removed before the surface is
    // freed, or a later lookup would return a dead pointer.
    t_hashtab *cache = nullptr;  // key symbol -> surface, holding no reference
};

SurfaceFileModule s_surfacefile;

constexpr const char *kTempFileFailed = "jgraphics_image_surface_create_from_file: unable to write temp file";

// Packs four characters with the first in the highest byte: "PNGf" gives 0x504E4766. The parameter
// type takes only literals of four characters plus the terminator, and the casts through unsigned
// char stop a negative char from spreading its sign into the higher bytes.
t_fourcc fourcc(const char (&c)[5])
{
    return (static_cast<t_fourcc>(static_cast<unsigned char>(c[0])) << 24) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(c[1])) << 16) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(c[2])) << 8) | static_cast<unsigned char>(c[3]);
}

// jgraphics_getfiletypes hands out this very array and writes its length, 34, as a number of its
// own, so the two must change together.
const t_fourcc s_filetypes[34] = {
    fourcc("MooV"), fourcc("sooV"), fourcc("TVex"), fourcc("MPG "), fourcc("MPEG"), fourcc("VfW "),
    fourcc("dvc!"), fourcc("FLI "), fourcc("GIFf"), fourcc("BINA"), fourcc("qmed"), fourcc("Cach"),
    fourcc("SWFL"), fourcc("RTSP"), fourcc("SDP "), fourcc("SwaT"), fourcc(".SMI"), fourcc("JPEG"),
    fourcc("3DMF"), fourcc("MPGv"), fourcc("MPGx"), fourcc("BMP "), fourcc("8BPS"), fourcc("PNGf"),
    fourcc("PNG "), fourcc("qdgx"), fourcc("qtif"), fourcc("SGI "), fourcc("TPIC"), fourcc("TIFF"),
    fourcc("FLI "), fourcc("PICS"), fourcc("PICT"), fourcc("svg ")};

// An image with an alpha channel, as every loaded surface is kept.
t_jsurface *surface_from_image(juce::Image image)
{
    // An image that failed to decode arrives here as an invalid one; the null returned is what
    // callers test for.
    if (!image.isValid())
        return nullptr;
    if (!image.hasAlphaChannel())
        image = image.convertedToFormat(juce::Image::ARGB);
    return jgraphics_surface_new(image);
}

// The program's own stand-in for text that decodes to no image: a grey
// 512x512 checker with a red cross, so the missing picture shows.
t_jsurface *placeholder_surface()
{
    juce::Image image(juce::Image::ARGB, 512, 512, true);
    juce::Graphics g(image);
    for (int y = 0; y < 512; y += 32)
        for (int x = 0; x < 512; x += 32) {
            // The parity of the cell's column plus row picks the shade: the cell at (32, 0) gives
            // 1 and is light, the one at (32, 32) gives 2 and is dark.
            g.setColour(((x + y) / 32) % 2 ? juce::Colour(0xffc0c0c0) : juce::Colour(0xff808080));
            g.fillRect(x, y, 32, 32);
        }
    g.setColour(juce::Colour(0xffd03030));
    g.drawLine(32, 32, 480, 480, 24);
    g.drawLine(480, 32, 32, 480, 24);
    return jgraphics_surface_new(image);
}

// Writes the image of a surface to a file named in a folder. 0 or -1.
long surface_write(t_jsurface *s, const char *filename, short path, juce::ImageFileFormat &format)
{
    if (!s || !s->image.isValid() || !filename)
        return -1;
    char name[KIV_PATH_CHARS] = {}, conformed[KIV_PATH_CHARS] = {};
    // Path 0: the name is a full pathname already.
    if (path == 0)
        strncpy_zero(name, filename, sizeof name);
    else if (path_topotentialname(path, filename, name, 0) != 0)
        return -1;
    // juce::File takes native paths, so the name is turned into slash style first.
    path_nameconform(name, conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT);
    juce::File file(juce::String::fromUTF8(conformed));
    if (!juce::File::isAbsolutePath(file.getFullPathName()))
        return -1;
    // FileOutputStream opens an existing file at its end, so without the delete the new image
    // would be appended to the old bytes.
    file.deleteFile();
    juce::FileOutputStream out(file, 32768);
    if (out.failedToOpen())
        return -1;
    const bool ok = format.writeImageToStream(s->image, out);
    out.flush();
    // The status is read after the flush because up to 32768 bytes may still sit in the buffer
    // until then, and a failure to write them shows only here.
    return ok && out.getStatus().wasOk() ? 0 : -1;
}

// Appends the image to out as PNG for fmt 0 or JPEG for fmt 1. Any other fmt, or a surface without
// a valid image, writes nothing and gives false.
bool encode(t_jsurface *s, long fmt, juce::MemoryOutputStream &out)
{
    if (!s || !s->image.isValid())
        return false;
    if (fmt == 0) {
        juce::PNGImageFormat png;
        return png.writeImageToStream(s->image, out);
    }
    if (fmt == 1) {
        juce::JPEGImageFormat jpeg;
        return jpeg.writeImageToStream(s->image, out);
    }
    return false;
}

// Reads a file into a new sysmem block that the caller must release with sysmem_freeptr. The two
// outputs are set only on success, so a caller may try several files in turn with the same
// variables.
bool read_whole(const juce::File &file, void **data, unsigned long *datasize)
{
    juce::MemoryBlock block;
    if (!file.existsAsFile() || !file.loadFileAsData(block))
        return false;
    auto *copy = sysmem_newptr(static_cast<t_ptr_size>(block.getSize()));
    if (!copy)
        return false;
    // The MemoryBlock frees its bytes on return, hence the copy.
    std::memcpy(copy, block.getData(), block.getSize());
    *data = copy;
    *datasize = static_cast<unsigned long>(block.getSize());
    return true;
}

}  // namespace

// Drops the surface from the name cache (it is being freed).
void jgraphics_surface_uncache(t_jsurface *s) noexcept
{
    void *cached = nullptr;
    // The entry is removed only if it points to this very surface; another surface stored under
    // the same key stays cached.
    if (s_surfacefile.cache && hashtab_lookup(s_surfacefile.cache, s->cachekey, &cached) == 0 && cached == s)
        hashtab_chuckkey(s_surfacefile.cache, s->cachekey);
    s->cachekey = nullptr;
}

// Leaves a path of zero or less as it is; for a positive one it copies the file to a temporary
// file and rewrites name and path to point there. The name buffer must hold KIV_PATH_CHARS
// characters. When istemp comes back true, the caller has to delete the copy.
bool jgraphics_file_outside_collective(const char *filename, short *path, char *name, bool *istemp) noexcept
{
    strncpy_zero(name, filename, KIV_PATH_CHARS);
    *istemp = false;
    if (*path <= 0)
        return true;
    short temppath = 0;
    char tempname[256] = {};
    if (path_copytotempfile(*path, name, &temppath, tempname) != 0)
        return false;
    strncpy_zero(name, tempname, KIV_PATH_CHARS);
    *path = temppath;
    *istemp = true;
    return true;
}

extern "C" {

t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, short path) noexcept
{
    // Path 0 is refused here, while surface_write takes it to mean a full pathname.
    if (path == 0 || !filename)
        return nullptr;
    char name[KIV_PATH_CHARS] = {};
    bool istemp = false;
    if (!jgraphics_file_outside_collective(filename, &path, name, &istemp)) {
        error("%s", kTempFileFailed);
        return nullptr;
    }
    t_jsurface *s = nullptr;
    char full[KIV_PATH_CHARS] = {}, conformed[KIV_PATH_CHARS] = {};
    if (path_topathname(path, name, full) == 0) {
        path_nameconform(full, conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT);
        s = surface_from_image(juce::ImageFileFormat::loadFrom(juce::File(juce::String::fromUTF8(conformed))));
        if (!s)
            s = jgraphics_image_surface_create_from_zin_movie(conformed);
    }
    // By now name and path point to the temporary copy, not to the file asked for. It is deleted
    // whether or not the image could be read, and the istemp test protects the caller's own file.
    if (istemp)
        path_deletefile(name, path);
    return s;
}

// Movies are read by an outside class Linux does not have.
t_jsurface *jgraphics_image_surface_create_from_zin_movie(const char *) noexcept { return nullptr; }

// Returns one shared surface for repeated requests of the same name and path. Each successful call
// gives the caller a reference of its own: a new surface the first time, an added reference on a
// hit.
t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, short path) noexcept
{
    if (!filename)
        return nullptr;
    char key[520];
    // The path is part of the key so that equal names in different folders stay apart: "knob.png"
    // in path 3 becomes "knob.png_3".
    std::snprintf(key, sizeof key, "%s_%d", filename, path);
    t_symbol *sym = gensym(key);
    SurfaceFileModule &m = s_surfacefile;
    if (!m.cache)
        m.cache = hashtab_new(0);
    void *cached = nullptr;
    if (m.cache && hashtab_lookup(m.cache, sym, &cached) == 0 && cached)
        return jgraphics_surface_reference(static_cast<t_jsurface *>(cached));
    t_jsurface *s = jgraphics_image_surface_create_from_file(filename, path);
    // A failed load is not stored, so the next request tries the file again.
    if (s && m.cache) {
        // jgraphics_surface_uncache finds the entry through this key when the surface is freed.
        s->cachekey = sym;
        hashtab_storeflags(m.cache, sym, s, HASHTAB_FLAG_DATA);
    }
    return s;
}

t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long datalen) noexcept
{
    if (!data || datalen == 0)
        return nullptr;
    // The function is noexcept, so a bad_alloc escaping from the decoding would end the program;
    // it is turned into a null result instead.
    try {
        return surface_from_image(juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(datalen)));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Gives null for empty text or text that is not valid base64. Text that decodes to bytes which are
// no readable image gives the placeholder instead.
t_jsurface *jgraphics_image_surface_create_from_base64(const char *text, unsigned long length) noexcept
{
    if (!text || length == 0)
        return nullptr;
    char *bytes = nullptr;
    t_ptr_size count = 0;
    if (b64_unencode_nonl(text, static_cast<t_ptr_size>(length), &bytes, &count) != 0 || !bytes)
        return nullptr;
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(bytes, static_cast<unsigned long>(count));
    sysmem_freeptr(bytes);
    return s ? s : placeholder_surface();
}

// The return value is 0 in every case: success shows only in data, which stays untouched when
// nothing is found. The caller must therefore set it to null beforehand, and owns the block it
// gets.
long jgraphics_get_resource_data(const void *bundle, const char *name, long ntypes, t_atom *typesyms, void **data,
                                 unsigned long *datasize) noexcept
{
    if (!bundle || !name || !data || !datasize)
        return 0;
    const juce::String resname = juce::String::fromUTF8(name);
    // Only a plain name: the resource must stay inside the bundle.
    if (resname.isEmpty() || resname.containsChar('/') || resname == "." || resname == "..")
        return 0;
    // The bundle argument is read as the UTF-8 path of the bundle's folder.
    const juce::File resources =
        juce::File(juce::String::fromUTF8(static_cast<const char *>(bundle))).getChildFile("Contents/Resources");
    for (long i = 0; i < ntypes && typesyms; i++) {
        if (atom_gettype(typesyms + i) != A_SYM)
            continue;
        const char *type = atom_getsym(typesyms + i)->s_name;
        // The bare name is tried after each type, not after all of them. For "knob" with types png
        // and jpg the order is knob.png, knob, knob.jpg, so a file named just "knob" wins over
        // knob.jpg. Without any symbol among the types, nothing is read.
        if (read_whole(resources.getChildFile(resname + "." + juce::String::fromUTF8(type)), data, datasize))
            return 0;
        if (read_whole(resources.getChildFile(resname), data, datasize))
            return 0;
    }
    return 0;
}

t_jsurface *jgraphics_image_surface_create_from_resource(const void *bundle, const char *resource_name) noexcept
{
    t_atom types[2];
    atom_setsym(types, gensym("png"));
    atom_setsym(types + 1, gensym("jpg"));
    void *data = nullptr;
    unsigned long size = 0;
    jgraphics_get_resource_data(bundle, resource_name, 2, types, &data, &size);
    if (!data)
        return nullptr;
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(data, size);
    sysmem_freeptr(data);
    return s;
}

long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, short path, long dpi) noexcept
{
    juce::PNGImageFormat png;
    png.setDotsPerInch(static_cast<int>(dpi));
    return surface_write(s, filename, path, png);
}

long jgraphics_image_surface_writejpeg(t_jsurface *s, const char *filename, short path) noexcept
{
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality(1.0f);
    // JPEG stores no alpha, so an RGB copy is written through a temporary surface and the caller's
    // surface keeps its format. Null and invalid surfaces fall through to surface_write, which
    // answers -1.
    if (s && s->image.isValid() && s->image.hasAlphaChannel()) {
        t_jsurface rgb;
        rgb.image = s->image.convertedToFormat(juce::Image::RGB);
        return surface_write(&rgb, filename, path, jpeg);
    }
    return surface_write(s, filename, path, jpeg);
}

// Encodes into a sysmem block that passes to the caller; fmt is as for encode. The outputs are
// cleared first, so a failed allocation leaves null and 0.
void jgraphics_write_image_surface_to_filedata(t_jsurface *s, long fmt, void **data, long *size) noexcept
{
    *size = 0;
    *data = nullptr;
    juce::MemoryOutputStream out(1024);
    encode(s, fmt, out);
    auto *block = sysmem_newptr(static_cast<t_ptr_size>(out.getDataSize()));
    if (!block)
        return;
    std::memcpy(block, out.getData(), out.getDataSize());
    *data = block;
    *size = static_cast<long>(out.getDataSize());
}

void jgraphics_write_image_surface_to_base64(t_jsurface *s, long fmt, char **text, long *length) noexcept
{
    if (!s || !text || !length)
        return;
    *text = nullptr;
    *length = 0;
    juce::MemoryOutputStream out(1024);
    encode(s, fmt, out);
    t_ptr_size size = 0;
    // The length handed back is counted from the finished text, not taken from the size the
    // encoder reports.
    if (b64_encode_nonl(static_cast<const char *>(out.getData()), static_cast<t_ptr_size>(out.getDataSize()), text,
                        &size) == 0 &&
        *text)
        *length = static_cast<long>(std::strlen(*text));
}

// The list is the static table itself, not a block made for the caller: alloc is 0, and the
// entries must be neither freed nor written to, although the cast removes their const.
void jgraphics_getfiletypes(void *, short *numtypes, t_fourcc **typelist, char *alloc) noexcept
{
    *numtypes = 34;
    *typelist = const_cast<t_fourcc *>(s_filetypes);
    *alloc = 0;
}

}  // extern "C"
