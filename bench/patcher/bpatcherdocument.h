// The document both bpatcher benchmarks measure: 100 bpatchers that show
// one 50-box patcher file (49 cords), in a folder of its own, with the
// object class its boxes make ("bf": a number kept and sent on bang, two
// inlets and an outlet; the objects library is not linked). The host is
// started by the caller.
#ifndef KIV_BENCH_PATCHER_BPATCHERDOCUMENT_H
#define KIV_BENCH_PATCHER_BPATCHERDOCUMENT_H

#include <unistd.h>

#include <fstream>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/inlet.h"
#include "kiv/object.h"
#include "kiv/outlet.h"

namespace kivbench {

struct BenchFloat {
    t_object ob;
    double value;
    void *out;
};

inline t_kivclass *&bench_float_class()
{
    static t_kivclass *made = nullptr;
    return made;
}

inline void *bfloat_new(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<BenchFloat *>(object_alloc(bench_float_class()));
    if (!x)
        return nullptr;
    floatin(x, 1);
    x->out = floatout(x);
    x->value = 0;
    return x;
}
inline void bfloat_float(BenchFloat *x, double f) { x->value = f; }
inline void bfloat_ft1(BenchFloat *x, double f) { x->value = f; }

constexpr int kBpatcherBoxes = 50;
constexpr int kBpatcherInstances = 100;

// The folder the files are written to, made once under the given prefix.
inline std::string bpatcher_folder(const char *prefix = "/tmp/kivbpatcherbench")
{
    static std::string made = [prefix] {
        std::string dir = std::string(prefix) + ".XXXXXX";
        return std::string(mkdtemp(dir.data()) ? dir : "/tmp");
    }();
    return made;
}

inline void bpatcher_write(const std::string &name, const std::string &text)
{
    std::ofstream(bpatcher_folder() + "/" + name, std::ios::binary) << text;
}

// Registers "bf" and writes "inner.kivpat" and "outer.kivpat".
inline void bpatcher_document_write()
{
    auto b = classbuild<BenchFloat>::make<bfloat_new, nullptr>("bf");
    b.addmethod<bfloat_float>("float");
    b.addmethod<bfloat_ft1>("ft1");
    b.registerclass("box");
    bench_float_class() = b.klass();
    std::string boxes, lines;
    for (int i = 0; i < kBpatcherBoxes; ++i) {
        boxes += std::string(i ? ", " : "") + R"({"box": {"kivclass": "newobj", "text": "bf", "id": "obj-)" +
                 std::to_string(i) + R"(", "numinlets": 2, "numoutlets": 1, "patching_rect": [)" +
                 std::to_string((i % 10) * 40) + ", " + std::to_string((i / 10) * 30) + ", 30.0, 22.0]}}";
        if (i)
            lines += std::string(i > 1 ? ", " : "") + R"({"patchline": {"source": ["obj-)" +
                     std::to_string(i - 1) + R"(", 0], "destination": ["obj-)" + std::to_string(i) + R"(", 0]}})";
    }
    bpatcher_write("inner.kivpat", R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 400.0, 150.0], "boxes": [)" +
                                       boxes + R"(], "lines": [)" + lines + "]}}\n");
    std::string outer;
    for (int i = 0; i < kBpatcherInstances; ++i)
        outer += std::string(i ? ", " : "") + R"({"box": {"kivclass": "bpatcher", "id": "bp-)" + std::to_string(i) +
                 R"(", "numinlets": 0, "numoutlets": 0, "name": "inner.kivpat", "patching_rect": [)" +
                 std::to_string((i % 10) * 130) + ", " + std::to_string((i / 10) * 130) + ", 128.0, 128.0]}}";
    bpatcher_write("outer.kivpat", R"({"patcher": {"fileversion": 1, "rect": [0.0, 0.0, 1300.0, 1300.0], "boxes": [)" +
                                       outer + R"(], "lines": []}})" + "\n");
}

}  // namespace kivbench

#endif
