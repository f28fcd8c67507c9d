// The shell's service objects: file dialogs, the keyboard state,
// preferences and windows, and its piece of the core service and of the
// patcher interface library (alerts, recent files). Every operation calls
// the shell's function of the same name with the same arguments and gives
// back its result; the keyboard state reduces each answer to 0 or 1. The
// objects hold no state and last for the run.
#include "kernel/host.h"
#include "kernel/services/interfaces.h"
#include "kernel/services/kivcore.h"
#include "kiv/desktop.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "shell/shell.h"

namespace {

// The leading :: in these classes is needed: inside a method such as recent_add the plain name
// finds the method itself, so without it the call would recurse without end instead of reaching
// the shell's function.
class shell_kivcore_piece final : public kivcore_shell_piece {
public:
    // The caller has already started the argument list, so it must go to the va_list form; a
    // function taking "..." could not unpack it. The caller still owns the list and ends it with
    // va_end.
    void ouchstring(const char *fmt, va_list args) override { ::ouchstring_va(fmt, args); }
    void recent_add(char *name, short path, unsigned type, short flags) override
    {
        ::recent_add(name, path, type, flags);
    }
};

// Each method is marked override, so a signature that drifts from the interface's stops the build
// instead of quietly adding a second method that callers through the interface never reach.
class shell_dialog_service final : public interface_dialog {
public:
    short open_dialog(char *name, short *path, unsigned *type, unsigned *types, short ntypes) override
    {
        return ::open_dialog(name, path, type, types, ntypes);
    }
    void saveas_promptset(const char *prompt) override { ::saveas_promptset(prompt); }
    void saveas_autoextension(bool on) override { ::saveas_autoextension(on ? 1 : 0); }
    void saveas_setselectedtype(unsigned type) override { ::saveas_setselectedtype(type); }
    short saveasdialog_extended(char *name, short *path, unsigned *type, unsigned *types, short ntypes) override
    {
        return ::saveasdialog_extended(name, path, type, types, ntypes);
    }
    short getfolder(short *path) override { return ::getfolder(path); }
    void dialog_setkey(unsigned key) override { ::dialog_setkey(key); }
};

// The shell answers with a long and the interface with a char, so each answer is tested against
// zero before it is narrowed. A plain conversion could lose a key that is down: 256 keeps only its
// low eight bits and would become 0, while the test gives 1.
class shell_input_state_service final : public input_state_interface {
public:
    char CmdPeriodDown() override { return ::CmdPeriodDown() ? 1 : 0; }
    char OptionKeyDown() override { return ::OptionKeyDown() ? 1 : 0; }
    char ShiftKeyDown() override { return ::ShiftKeyDown() ? 1 : 0; }
    char CmdKeyDown() override { return ::CmdKeyDown() ? 1 : 0; }
    char AnyKeyDown() override { return ::AnyKeyDown() ? 1 : 0; }
    char CurrentOptionKeysDown() override { return ::CurrentOptionKeysDown() ? 1 : 0; }
    char IsKeyDown(short key) override { return ::IsKeyDown(key) ? 1 : 0; }
    char CtrlKeyDown() override { return ::CtrlKeyDown() ? 1 : 0; }
    char AlphaLockDown() override { return ::AlphaLockDown() ? 1 : 0; }
    char IsLeftMouseButtonDown() override { return ::IsLeftMouseButtonDown() ? 1 : 0; }
    // The one method here without a yes-or-no answer: the position comes back through the two
    // pointers, which are handed on untested.
    void jmouse_getposition_global(int *x, int *y) override { ::jmouse_getposition_global(x, y); }
};

class shell_preferences_service final : public interface_preferences {
public:
    t_symbol *preferences_getdefaultfontname() override { return ::preferences_getdefaultfontname(); }
    t_symbol *preferences_getsystemfontname() override { return ::preferences_getsystemfontname(); }
    double preferences_getdefaultfontsize() override { return ::preferences_getdefaultfontsize(); }
    t_kiv_err preferences_attr_gettemplate_enum(t_object *obj, void *attr, long *ac, t_atom **av) override
    {
        return ::preferences_attr_gettemplate_enum(obj, attr, ac, av);
    }
    // The five texts share one type, as do getter and setter, and attrflags and flags are both
    // long, so the compiler would not notice two of them swapped. Keep the order the same in the
    // interface, here and in the shell's function.
    void preferences_define(const char *name, const char *type, const char *label, const char *style,
                            const char *category, long attrflags, method getter, method setter,
                            long flags) override
    {
        ::preferences_define(name, type, label, style, category, attrflags, getter, setter, flags);
    }
    // flag is passed on as an address, not as the character's present value.
    void preferences_defineoption(const char *name, const char *label, const char *category, char *flag,
                                  method notify, long flags) override
    {
        ::preferences_defineoption(name, label, category, flag, notify, flags);
    }
};

class shell_wind_service final : public interface_wind {
public:
    short wind_advise_explain(t_object *owner, const char *title, const char *explanation, const char *button1,
                              const char *button2, const char *button3) override
    {
        return ::wind_advise_explain(owner, title, explanation, button1, button2, button3);
    }
    void wind_clean(t_object *x) override { ::wind_clean(x); }
    void wind_allclean() override { ::wind_allclean(); }
    void wind_quit() override { ::wind_quit(); }
};

// These five are defined above s_services_step on purpose or not, but the order matters: objects
// of one source file are initialised from top to bottom, so all five exist before the step that
// hands out their addresses is registered.
shell_kivcore_piece s_piece;
shell_dialog_service s_dialog;
shell_input_state_service s_input_state;
shell_preferences_service s_preferences;
shell_wind_service s_wind;

// Takes and returns nothing, as the step table's entry needs. Running it again would hand over the
// same five addresses.
void shell_services_init()
{
    kivcore_set_shell_piece(&s_piece);
    set_dialog_interface(&s_dialog);
    set_input_state_interface(&s_input_state);
    set_preferences_interface(&s_preferences);
    set_wind_interface(&s_wind);
}

// Before the kernel, whose early steps already define preferences;
// untimed, as it only stores pointers.
[[maybe_unused]] const long s_services_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_SHELL_SERVICES, "shell_services_init", nullptr,
                           KIV_HOST_STEP_UNTIMED, shell_services_init);

}  // namespace
