// Loading the ALSA library for the system MIDI driver.
#include "alsalib.h"

#include <dlfcn.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

constexpr const char *kLibrary = "libasound.so.2";

// While ok is false, calls may be partly filled, because the lookup stops at the first miss; why
// then holds the reason.
struct Loaded {
    alsalib calls{};
    bool ok = false;
    std::string why;
};

// look(name) gives a call's address, or null when it is missing.
template <typename Look, typename Fn>
bool find(Look &look, const char *name, Fn *fn, std::string &why)
{
    // Fn is deduced from the field, so the cast gives the type the ALSA header declares. A miss
    // leaves *fn alone and gives a text such as "libasound.so.2: no snd_seq_open".
    void *at = look(name);
    if (!at) {
        why = std::string(kLibrary) + ": no " + name;
        return false;
    }
    *fn = reinterpret_cast<Fn>(at);
    return true;
}

// The && chain ends at the first missing name, which is the one why reports. A field added to
// alsalib needs an entry here too, or it stays null while the lookup still succeeds.
template <typename Look>
bool find_all(Look &&look, alsalib &a, std::string &why)
{
#define ALSALIB_FIND(field, name) find(look, name, &a.field, why)
    return ALSALIB_FIND(lib_error_set_handler, "snd_lib_error_set_handler") &&
           ALSALIB_FIND(strerror, "snd_strerror") && ALSALIB_FIND(seq_open, "snd_seq_open") &&
           ALSALIB_FIND(seq_close, "snd_seq_close") && ALSALIB_FIND(seq_set_client_name, "snd_seq_set_client_name") &&
           ALSALIB_FIND(seq_client_id, "snd_seq_client_id") &&
           ALSALIB_FIND(seq_create_simple_port, "snd_seq_create_simple_port") &&
           ALSALIB_FIND(seq_connect_from, "snd_seq_connect_from") &&
           ALSALIB_FIND(seq_disconnect_from, "snd_seq_disconnect_from") &&
           ALSALIB_FIND(seq_poll_descriptors_count, "snd_seq_poll_descriptors_count") &&
           ALSALIB_FIND(seq_poll_descriptors, "snd_seq_poll_descriptors") &&
           ALSALIB_FIND(seq_event_input, "snd_seq_event_input") &&
           ALSALIB_FIND(seq_event_output_direct, "snd_seq_event_output_direct") &&
           ALSALIB_FIND(seq_client_pool_sizeof, "snd_seq_client_pool_sizeof") &&
           ALSALIB_FIND(seq_get_client_pool, "snd_seq_get_client_pool") &&
           ALSALIB_FIND(seq_client_pool_get_output_pool, "snd_seq_client_pool_get_output_pool") &&
           ALSALIB_FIND(seq_client_pool_get_output_free, "snd_seq_client_pool_get_output_free") &&
           ALSALIB_FIND(seq_client_pool_get_input_pool, "snd_seq_client_pool_get_input_pool") &&
           ALSALIB_FIND(seq_client_pool_get_input_free, "snd_seq_client_pool_get_input_free") &&
           ALSALIB_FIND(seq_query_next_client, "snd_seq_query_next_client") &&
           ALSALIB_FIND(seq_query_next_port, "snd_seq_query_next_port") &&
           ALSALIB_FIND(seq_client_info_sizeof, "snd_seq_client_info_sizeof") &&
           ALSALIB_FIND(seq_client_info_set_client, "snd_seq_client_info_set_client") &&
           ALSALIB_FIND(seq_client_info_get_client, "snd_seq_client_info_get_client") &&
           ALSALIB_FIND(seq_client_info_get_name, "snd_seq_client_info_get_name") &&
           ALSALIB_FIND(seq_port_info_sizeof, "snd_seq_port_info_sizeof") &&
           ALSALIB_FIND(seq_port_info_set_client, "snd_seq_port_info_set_client") &&
           ALSALIB_FIND(seq_port_info_set_port, "snd_seq_port_info_set_port") &&
           ALSALIB_FIND(seq_port_info_get_client, "snd_seq_port_info_get_client") &&
           ALSALIB_FIND(seq_port_info_get_port, "snd_seq_port_info_get_port") &&
           ALSALIB_FIND(seq_port_info_get_name, "snd_seq_port_info_get_name") &&
           ALSALIB_FIND(seq_port_info_get_capability, "snd_seq_port_info_get_capability") &&
           ALSALIB_FIND(midi_event_new, "snd_midi_event_new") && ALSALIB_FIND(midi_event_free, "snd_midi_event_free") &&
           ALSALIB_FIND(midi_event_no_status, "snd_midi_event_no_status") &&
           ALSALIB_FIND(midi_event_encode_byte, "snd_midi_event_encode_byte") &&
           ALSALIB_FIND(midi_event_reset_decode, "snd_midi_event_reset_decode") &&
           ALSALIB_FIND(midi_event_decode, "snd_midi_event_decode");
#undef ALSALIB_FIND
}

void load(Loaded &l)
{
    // RTLD_NOW makes unresolved symbols fail here instead of in a later call. The handle is never
    // closed, so the addresses stay valid.
    void *code = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!code) {
        // dlerror may return null, which a std::string cannot be built from.
        const char *text = dlerror();
        l.why = text ? text : kLibrary;
        return;
    }
    l.ok = find_all([code](const char *name) { return dlsym(code, name); }, l.calls, l.why);
}

// The stand-in's calls, made by alsalib_test_set on the main thread while
// no driver is open; published through the pointer.
Loaded s_standincalls;
std::atomic<const Loaded *> s_standin{nullptr};

}  // namespace

void alsalib_test_set(void *(*resolve)(const char *name))
{
    // Withdrawn before the record is rewritten, so that alsalib_get does not pick up a half-filled
    // table.
    s_standin.store(nullptr);
    if (!resolve)
        return;
    s_standincalls = Loaded{};
    // A failed lookup is published as well: alsalib_get then returns null with the reason instead
    // of turning to the library.
    s_standincalls.ok = find_all(resolve, s_standincalls.calls, s_standincalls.why);
    s_standin.store(&s_standincalls);
}

bool alsalib_test_standin() { return s_standin.load() != nullptr; }

const alsalib *alsalib_get(std::string *why)
{
    if (const Loaded *standin = s_standin.load()) {
        if (!standin->ok && why)
            *why = standin->why;
        return standin->ok ? &standin->calls : nullptr;
    }
    // Never freed: a receive thread may still make a call while the
    // process ends.
    static Loaded *loaded = new Loaded;
    // Callers that arrive during the load wait for it. A failed load is not retried; later calls
    // report the same reason.
    static std::once_flag once;
    std::call_once(once, load, std::ref(*loaded));
    // On success *why stays untouched; coremidi_info takes an empty text as its cue to describe
    // the error code instead.
    if (!loaded->ok && why)
        *why = loaded->why;
    return loaded->ok ? &loaded->calls : nullptr;
}
