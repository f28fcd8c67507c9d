// "jurl" (nobox): an HTTP request described by a dictionary, made at once
// on the calling thread or on a worker thread named "url" whose response
// reaches a receiver object's method on the main thread.
#include <juce_events/juce_events.h>

#include <cstring>
#include <new>
#include <string>

#include "app/remote/ipcwrapper.h"
#include "kernel/object/classbuild.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/sysmem.h"

namespace {

class ConnectionWorker;

struct t_jurl {
    t_object ob;
    ConnectionWorker *worker;  // owned; null before the first request with a receiver
};

t_kivclass *s_jurl_class = nullptr;  // set once at registration

t_symbol *sym(const char *text) { return gensym(text); }

// What one request is.
struct Request {
    juce::URL url;
    bool post = false;
    juce::String mimetype;  // empty for a GET
    int timeout = 0;        // milliseconds; 0: the toolkit's default
};

std::unique_ptr<juce::InputStream> open_stream(const Request &r, juce::StringPairArray *headers, int *status)
{
    juce::String extra;
    if (r.mimetype.isNotEmpty())
        extra = "Content-Type: " + r.mimetype + "\r\n";
    // Null places collect nothing.
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                             .withExtraHeaders(extra)
                             .withConnectionTimeoutMs(r.timeout)
                             .withResponseHeaders(headers)
                             .withStatusCode(status)
                             .withNumRedirectsToFollow(5);
    return r.url.createInputStream(options);
}

class HTTPResponseMessage final : public juce::Message {
public:
    juce::MemoryBlock body;
    juce::StringPairArray headers{false};  // names without regard to case
    int status = 0;
};

// Every name and value a symbol; the entries are plain data, so freeing
// the table frees none of them.
t_hashtab *hashtab_fromstringpair(const juce::StringPairArray &pairs)
{
    t_hashtab *h = hashtab_new(0);
    if (!h)
        return nullptr;
    hashtab_flags(h, HASHTAB_FLAG_DATA);
    for (int i = 0; i < pairs.size(); ++i)
        hashtab_storesym(h, sym(pairs.getAllKeys()[i].toRawUTF8()), sym(pairs.getAllValues()[i].toRawUTF8()));
    return h;
}

void jurl_release(t_object *x, t_symbol *, long, t_atom *) { object_free(x); }

class ConnectionWorker final : public juce::Thread, public juce::MessageListener {
public:
    ConnectionWorker(Request r, t_jurl *owner, t_object *receiverObject, std::string method)
        : juce::Thread("url"), request(std::move(r)), jurl(owner), receiver(receiverObject),
          receiverMethod(std::move(method))
    {
    }

    ~ConnectionWorker() override
    {
        stopThread(5000);
        if (receiver)
            object_detach_byptr(jurl, receiver);
    }

    void run() override
    {
        auto *response = new HTTPResponseMessage();
        auto stream = open_stream(request, &response->headers, &response->status);
        if (stream)
            stream->readIntoMemoryBlock(response->body);
        else
            response->status = 0;  // no connection: no status either
        postMessage(response);
    }

    void handleMessage(const juce::Message &message) override
    {
        const auto &response = static_cast<const HTTPResponseMessage &>(message);
        answered = true;
        if (!receiver) {
            // Nobody waits for it any more: the request was its only use.
            defer_low_typed<jurl_release>(jurl, nullptr, 0, nullptr);
            return;
        }
        t_hashtab *headers = hashtab_fromstringpair(response.headers);
        const juce::String body = response.body.toString();
        object_method(receiver, sym(receiverMethod.c_str()), jurl, const_cast<char *>(body.toRawUTF8()), headers,
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(response.status)));
        if (headers)
            object_free(headers);
    }

    Request request;
    t_jurl *jurl;
    t_object *receiver;  // main thread; null once it was freed
    std::string receiverMethod;
    // Main thread. Once the answer is here the request is over, though the
    // thread may take a moment longer to end: a receiver may ask again at
    // once, from its own response method too.
    bool answered = false;
};

void *jurl_new()
{
    auto *x = static_cast<t_jurl *>(object_alloc(s_jurl_class));
    if (!x)
        return nullptr;
    object_register(sym("nobox"), symbol_unique(), x);
    // Responses come back through the toolkit's message thread, which is
    // the thread that first asks for it: this one, not the worker.
    juce::MessageManager::getInstance();
    return x;
}

void jurl_free(t_jurl *x)
{
    delete x->worker;
    x->worker = nullptr;
}

std::string text_or(t_dictionary *d, const char *key, const char *fallback)
{
    const char *text = nullptr;
    if (dictionary_getstring(d, sym(key), &text) != 0 || !text || !text[0])
        return fallback;
    return text;
}

// "params": each key with the whole text of its value, in key order.
juce::URL with_params(juce::URL url, t_dictionary *d)
{
    t_object *params = nullptr;
    if (dictionary_getdictionary(d, sym("params"), &params) != 0 || !params)
        return url;
    auto *p = reinterpret_cast<t_dictionary *>(params);
    long count = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(p, &count, &keys);
    for (long i = 0; i < count; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        char *text = nullptr;
        long size = 0;
        if (dictionary_getatoms(p, keys[i], &ac, &av) == 0 && atom_gettext(ac, av, &size, &text, ATOMTEXT_NOQUOTE) == 0 &&
            text)
            url = url.withParameter(juce::String::fromUTF8(keys[i]->s_name), juce::String::fromUTF8(text));
        if (text)
            sysmem_freeptr(text);
    }
    if (keys)
        dictionary_freekeys(p, count, keys);
    return url;
}

void jurl_dictionary(t_jurl *x, t_dictionary *d, char **out)
{
    if (out)
        *out = nullptr;
    if (x->worker && !x->worker->answered && x->worker->isThreadRunning()) {
        error("url is busy");
        return;
    }
    t_symbol *address = nullptr;
    if (!d || dictionary_getsym(d, sym("url"), &address) != 0 || !address || !address->s_name[0]) {
        object_error(&x->ob, "dictionary: no url");
        return;
    }
    Request r;
    r.url = with_params(juce::URL(juce::String::fromUTF8(address->s_name)), d);
    const char *postdata = nullptr;
    if (dictionary_hasentry(d, sym("postdata")) && dictionary_getstring(d, sym("postdata"), &postdata) == 0) {
        r.post = true;
        r.url = r.url.withPOSTData(juce::String::fromUTF8(postdata ? postdata : ""));
        r.mimetype = juce::String::fromUTF8(text_or(d, "postdatamimetype", "application/json").c_str());
    }
    t_atom_long timeout = 0;
    dictionary_getdeflong(d, sym("timeout"), &timeout, 0);
    r.timeout = static_cast<int>(timeout);
    t_object *receiver = nullptr;
    if (dictionary_getobject(d, sym("receiver"), &receiver) == 0 && receiver) {
        delete x->worker;
        x->worker = nullptr;
        // Attached, it hears when the receiver goes and never calls it after.
        object_attach_byptr_register(x, receiver, sym("nobox"));
        x->worker = new (std::nothrow) ConnectionWorker(std::move(r), x, receiver, text_or(d, "receiver_method", "response"));
        if (x->worker)
            x->worker->startThread();
        return;
    }
    if (!out)
        return;
    auto stream = open_stream(r, nullptr, nullptr);
    const juce::String body = stream ? stream->readEntireStreamAsString() : juce::String();
    if (body.isEmpty())
        return;
    const size_t size = body.getNumBytesAsUTF8();
    if (char *text = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(size + 1)))) {
        std::memcpy(text, body.toRawUTF8(), size + 1);
        *out = text;
    }
}

void jurl_notify(t_jurl *x, t_symbol *, t_symbol *msg, void *sender, void *)
{
    if (msg == sym("free") && x->worker && sender == x->worker->receiver)
        x->worker->receiver = nullptr;
}

}  // namespace

void jurl_initclass()
{
    if (s_jurl_class)
        return;
    auto b = classbuild<t_jurl>::make<jurl_new, jurl_free>("jurl");
    b.addmethod<jurl_dictionary, A_CANT>("dictionary");
    b.addmethod<jurl_notify, A_CANT>("notify");
    b.registerclass("nobox");
    s_jurl_class = b.klass();
}
