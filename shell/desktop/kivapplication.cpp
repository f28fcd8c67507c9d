// The program's toolkit application's helpers that need no running
// application.
#include "shell/desktop/kivapplication.h"

#include "graphics/display/display.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "shell/shell.h"

// Works without a running application object: it walks the toolkit desktop to hide temporary
// windows, turns path ids into toolkit files and registers fonts. The font scan builds on the path
// conversion, so a path that cannot be resolved becomes an empty file, fails the folder test and
// is skipped.
void KivApplication::hideAllTemporaryWindows()
{
    kivapp_guarddisplay();
    auto &desktop = juce::Desktop::getInstance();
    // Counts down so that a window leaving the desktop's list while it is hidden does not make the
    // loop skip another.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *c = desktop.getComponent(i);
        juce::ComponentPeer *peer = c ? c->getPeer() : nullptr;
        if (peer && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary))
            c->setVisible(false);
    }
}

juce::File KivApplication::getJuceFileFromKivPath(short path, const char *name)
{
    char pathname[KIV_PATH_CHARS] = {};
    if (path_topathname(path, name ? name : "", pathname) != 0)
        return {};
    char conformed[KIV_PATH_CHARS] = {};
    path_nameconform(pathname, conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT);
    return juce::File(juce::String::fromUTF8(conformed));
}

void KivApplication::addPrivateFonts()
{
    auto scan = [](short path) {
        juce::File folder = getJuceFileFromKivPath(path, "");
        if (folder.isDirectory())
            juce::Typeface::scanFolderForFonts(folder);
    };
    short support = path_getsupportpath();
    juce::File fonts = getJuceFileFromKivPath(support, "fonts");
    if (support && fonts.isDirectory())
        juce::Typeface::scanFolderForFonts(fonts);
    if (t_object *list = packages_createsubpathlist("fonts", 0)) {
        auto *paths = reinterpret_cast<t_linklist *>(list);
        // The list's items are path ids stored in the pointers themselves, not addresses, so they
        // are cast back and not dereferenced.
        for (t_atom_long i = 0, n = linklist_getsize(paths); i < n; ++i)
            scan(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(paths, i))));
        object_free(list);
    }
}
