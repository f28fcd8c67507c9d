// The symbols of a shared object as its ELF file lists them, for the tests
// of what libkiv.so exports and what plug-ins bind. Header-only, so test
// programs over libkiv.so can use it too.
#ifndef KIV_TESTS_SUPPORT_ELF_SYMBOLS_H
#define KIV_TESTS_SUPPORT_ELF_SYMBOLS_H

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kivtest {

struct ElfSymbols {
    std::set<std::string> defined;    // global or weak, defined here
    std::set<std::string> local;      // defined here but bound locally (hidden)
    std::set<std::string> undefined;  // needed from elsewhere
    std::set<std::string> optional;   // weak and undefined: may stay missing
};

// Reads the whole file into image and points shdrs at its section
// headers; the number of sections, 0 when the file is no 64-bit ELF file or
// its section headers lie outside it.
inline Elf64_Half elf_read_sections(const std::string &path, std::vector<char> &image, const Elf64_Shdr *&shdrs)
{
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr) || image[EI_CLASS] != ELFCLASS64)
        return 0;
    const auto *ehdr = reinterpret_cast<const Elf64_Ehdr *>(image.data());
    if (ehdr->e_shoff + ehdr->e_shnum * sizeof(Elf64_Shdr) > image.size())
        return 0;
    shdrs = reinterpret_cast<const Elf64_Shdr *>(image.data() + ehdr->e_shoff);
    return ehdr->e_shnum;
}

// The symbols of one table of the file: SHT_DYNSYM (what it exports and
// binds at load) or SHT_SYMTAB (everything it was linked from). Empty when
// the file is no 64-bit ELF file or lacks the table.
inline ElfSymbols elf_symbols(const std::string &path, Elf64_Word table = SHT_DYNSYM)
{
    std::vector<char> image;
    const Elf64_Shdr *shdrs = nullptr;
    const Elf64_Half nsections = elf_read_sections(path, image, shdrs);
    ElfSymbols out;
    for (int i = 0; i < nsections; ++i) {
        if (shdrs[i].sh_type != table || shdrs[i].sh_link >= nsections)
            continue;
        const Elf64_Shdr &strtab = shdrs[shdrs[i].sh_link];
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(image.data() + shdrs[i].sh_offset);
        const size_t count = shdrs[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            const int bind = ELF64_ST_BIND(syms[k].st_info);
            const char *name = image.data() + strtab.sh_offset + syms[k].st_name;
            // An absolute symbol is the name of a version the file
            // defines (libkiv.so's "KIV"), no function or datum.
            if (!name[0] || syms[k].st_shndx == SHN_ABS)
                continue;
            if (syms[k].st_shndx == SHN_UNDEF)
                (bind == STB_WEAK ? out.optional : out.undefined).insert(name);
            else if (bind == STB_GLOBAL || bind == STB_WEAK)
                out.defined.insert(name);
            else if (bind == STB_LOCAL)
                out.local.insert(name);
        }
    }
    return out;
}

// The libraries the shared object names as needed (DT_NEEDED), in order;
// empty when the file is no 64-bit ELF file.
inline std::vector<std::string> elf_needed(const std::string &path)
{
    std::vector<char> image;
    const Elf64_Shdr *shdrs = nullptr;
    const Elf64_Half nsections = elf_read_sections(path, image, shdrs);
    std::vector<std::string> out;
    for (int i = 0; i < nsections; ++i) {
        if (shdrs[i].sh_type != SHT_DYNAMIC || shdrs[i].sh_link >= nsections)
            continue;
        const Elf64_Shdr &strtab = shdrs[shdrs[i].sh_link];
        const auto *dyn = reinterpret_cast<const Elf64_Dyn *>(image.data() + shdrs[i].sh_offset);
        for (size_t k = 0; k < shdrs[i].sh_size / sizeof(Elf64_Dyn) && dyn[k].d_tag != DT_NULL; ++k)
            if (dyn[k].d_tag == DT_NEEDED && strtab.sh_offset + dyn[k].d_un.d_val < image.size())
                out.emplace_back(image.data() + strtab.sh_offset + dyn[k].d_un.d_val);
    }
    return out;
}

// The file a runtime library this program runs with was loaded from; empty
// when it is not loaded.
inline std::string elf_loaded_path(const char *soname)
{
    void *lib = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return std::string();
    link_map *map = nullptr;
    std::string path;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        path = map->l_name;
    dlclose(lib);
    return path;
}

}  // namespace kivtest

#endif
