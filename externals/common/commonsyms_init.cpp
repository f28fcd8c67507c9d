// Each binary's own pointer to the table of common symbols: the program's
// (exported, set at the end of mess_init) and, compiled into a plug-in, the
// plug-in's (hidden), set when the plug-in loads.
#include "kiv/commonsyms.h"

t_common_symbols_table *common_symbols = nullptr;

void common_symbols_init(void) noexcept
{
    common_symbols = common_symbols_gettable();
}
