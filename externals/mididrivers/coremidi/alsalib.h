// The ALSA library's calls the system MIDI driver makes, reached through
// the library loaded when first wanted rather than linked: the driver loads
// with every start of the program, and on a machine without the sequencer's
// device (where the driver only says it is unavailable) mapping and binding
// the library cost a third of a millisecond and memory for nothing.
#ifndef KIV_EXTERNALS_MIDIDRIVERS_COREMIDI_ALSALIB_H
#define KIV_EXTERNALS_MIDIDRIVERS_COREMIDI_ALSALIB_H

#include <alsa/asoundlib.h>

#include <string>

struct alsalib {
    decltype(&::snd_lib_error_set_handler) lib_error_set_handler;
    decltype(&::snd_strerror) strerror;
    decltype(&::snd_seq_open) seq_open;
    decltype(&::snd_seq_close) seq_close;
    decltype(&::snd_seq_set_client_name) seq_set_client_name;
    decltype(&::snd_seq_client_id) seq_client_id;
    decltype(&::snd_seq_create_simple_port) seq_create_simple_port;
    decltype(&::snd_seq_connect_from) seq_connect_from;
    decltype(&::snd_seq_disconnect_from) seq_disconnect_from;
    decltype(&::snd_seq_poll_descriptors_count) seq_poll_descriptors_count;
    decltype(&::snd_seq_poll_descriptors) seq_poll_descriptors;
    decltype(&::snd_seq_event_input) seq_event_input;
    decltype(&::snd_seq_event_output_direct) seq_event_output_direct;
    decltype(&::snd_seq_client_pool_sizeof) seq_client_pool_sizeof;
    decltype(&::snd_seq_get_client_pool) seq_get_client_pool;
    decltype(&::snd_seq_client_pool_get_output_pool) seq_client_pool_get_output_pool;
    decltype(&::snd_seq_client_pool_get_output_free) seq_client_pool_get_output_free;
    decltype(&::snd_seq_client_pool_get_input_pool) seq_client_pool_get_input_pool;
    decltype(&::snd_seq_client_pool_get_input_free) seq_client_pool_get_input_free;
    decltype(&::snd_seq_query_next_client) seq_query_next_client;
    decltype(&::snd_seq_query_next_port) seq_query_next_port;
    decltype(&::snd_seq_client_info_sizeof) seq_client_info_sizeof;
    decltype(&::snd_seq_client_info_set_client) seq_client_info_set_client;
    decltype(&::snd_seq_client_info_get_client) seq_client_info_get_client;
    decltype(&::snd_seq_client_info_get_name) seq_client_info_get_name;
    decltype(&::snd_seq_port_info_sizeof) seq_port_info_sizeof;
    decltype(&::snd_seq_port_info_set_client) seq_port_info_set_client;
    decltype(&::snd_seq_port_info_set_port) seq_port_info_set_port;
    decltype(&::snd_seq_port_info_get_client) seq_port_info_get_client;
    decltype(&::snd_seq_port_info_get_port) seq_port_info_get_port;
    decltype(&::snd_seq_port_info_get_name) seq_port_info_get_name;
    decltype(&::snd_seq_port_info_get_capability) seq_port_info_get_capability;
    decltype(&::snd_midi_event_new) midi_event_new;
    decltype(&::snd_midi_event_free) midi_event_free;
    decltype(&::snd_midi_event_no_status) midi_event_no_status;
    decltype(&::snd_midi_event_encode_byte) midi_event_encode_byte;
    decltype(&::snd_midi_event_reset_decode) midi_event_reset_decode;
    decltype(&::snd_midi_event_decode) midi_event_decode;
};

// The library's calls, every one found: loaded on the first call, which
// any thread may make (the load happens once); null when the library or
// one of its calls is missing, with the reason in *why when asked for. The
// library stays loaded for the run.
const alsalib *alsalib_get(std::string *why = nullptr);

// Test-only: from now on alsalib_get finds every call through resolve (the
// address of the library's call of that name, or null) instead of the
// library, and the driver uses them without looking for the sequencer's
// device: a stand-in for the sequencer on a machine without one. Null goes
// back to the library. Main thread, while no driver is open.
void alsalib_test_set(void *(*resolve)(const char *name));
// Whether a stand-in is set.
bool alsalib_test_standin();

#endif
