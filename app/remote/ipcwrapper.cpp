// "ipcwrapper" (nobox): a client link to a local TCP port carrying text
// messages in the toolkit's interprocess framing (the magic number
// 0xf2b49e2c and the byte count, both little-endian, then the bytes).
// Messages that arrive reach the handler's "handlemessage" on the main
// thread. Its class and "jurl"'s are registered with the patcher
// interface's classes.
#include <juce_events/juce_events.h>

#include <signal.h>

#include <cstring>
#include <new>

#include "app/remote/ipcwrapper.h"
#include "app/remote/remote_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/message.h"
#include "kiv/syslog.h"

namespace {

struct t_ipcwrapper;

class WrapperInterprocessConnection final : public juce::InterprocessConnection {
public:
    WrapperInterprocessConnection(t_ipcwrapper *owner, t_object *handlerObject, int portNumber)
        : juce::InterprocessConnection(true, 0xf2b49e2c), wrapper(owner), handler(handlerObject), port(portNumber)
    {
    }

    // The toolkit asks every subclass to end the connection itself, before
    // its callbacks go.
    ~WrapperInterprocessConnection() override { disconnect(); }

    void connectionMade() override
    {
        cpost("WrapperInterprocessConnection(%p): KIV SIDE connection made %d\n", static_cast<void *>(this), port);
    }

    void connectionLost() override
    {
        cpost("WrapperInterprocessConnection(%p): KIV SIDE connection lost %d\n", static_cast<void *>(this), port);
        connected = false;
    }

    void messageReceived(const juce::MemoryBlock &message) override
    {
        if (handler)
            object_method(handler, gensym("handlemessage"), wrapper, const_cast<void *>(message.getData()),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(message.getSize())));
    }

    t_ipcwrapper *wrapper;
    t_object *handler;
    int port;
    bool connected = false;
};

struct t_ipcwrapper {
    t_object ob;
    WrapperInterprocessConnection *connection;  // owned
};

t_kivclass *s_ipcwrapper_class = nullptr;  // set once at registration

// A write to a peer that has gone raises SIGPIPE, which would end the
// program: the toolkit's link sends without the flag that prevents it, so
// the signal is held back on this thread for the send and any it caused
// is taken away before it is let through again.
class ScopedNoSigpipe {
public:
    ScopedNoSigpipe()
    {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    }
    ~ScopedNoSigpipe()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none = {0, 0};
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

private:
    sigset_t pipe, saved;
    bool wasPending = false;
};

void ipcwrapper_connect(t_ipcwrapper *x)
{
    WrapperInterprocessConnection *c = x->connection;
    if (c)
        c->connected = c->connectToSocket("localhost", c->port, 2000);
}

void *ipcwrapper_new(t_object *handler, long port)
{
    auto *x = static_cast<t_ipcwrapper *>(object_alloc(s_ipcwrapper_class));
    if (!x)
        return nullptr;
    // The link's callbacks run on the toolkit's message thread, which is
    // the thread that first asks for it: this one, not the link's own.
    juce::MessageManager::getInstance();
    x->connection = new (std::nothrow) WrapperInterprocessConnection(x, handler, static_cast<int>(port));
    ipcwrapper_connect(x);
    return x;
}

void ipcwrapper_free(t_ipcwrapper *x)
{
    delete x->connection;
    x->connection = nullptr;
}

void ipcwrapper_sendmessage(t_ipcwrapper *x, const char *text)
{
    WrapperInterprocessConnection *c = x->connection;
    if (!c || !text)
        return;
    // The flag lags behind a peer that has just gone: the link itself knows.
    if (!c->connected || !c->isConnected()) {
        ipcwrapper_connect(x);
        if (!c->connected)
            return;
    }
    const juce::MemoryBlock message(text, std::strlen(text) + 1);
    ScopedNoSigpipe quiet;
    if (c->sendMessage(message))
        return;
    // A peer that went and came back since the last message: once more.
    ipcwrapper_connect(x);
    if (c->connected)
        c->sendMessage(message);
}

void ipcwrapper_disconnect(t_ipcwrapper *x)
{
    if (x->connection)
        x->connection->disconnect();
}

void jipcwrapper_initclass_step() { jipcwrapper_initclass(); }

}  // namespace

void jipcwrapper_initclass()
{
    if (!s_ipcwrapper_class) {
        auto b = classbuild<t_ipcwrapper>::make<ipcwrapper_new, ipcwrapper_free, A_CANT>("ipcwrapper");
        b.addmethod<ipcwrapper_connect, A_CANT>("connect");
        b.addmethod<ipcwrapper_sendmessage, A_CANT>("sendmessage");
        b.addmethod<ipcwrapper_disconnect, A_CANT>("disconnect");
        b.registerclass("nobox");
        s_ipcwrapper_class = b.klass();
    }
    jurl_initclass();
}

// With the patcher interface's classes.
[[maybe_unused]] static const long s_step =
    kiv_host_addstep(KIV_HOST_STARTUP, KIV_HOST_RANK_PATCHER + 150, "jipcwrapper_initclass", jipcwrapper_initclass_step);
