/*
 * kiv.h: the whole exported interface of Kiv, for plug-ins and the program.
 * Usable from C and C++.
 */
#ifndef KIV_KIV_H
#define KIV_KIV_H

#include "kiv/kiv_export.h"
#include "kiv/types.h"
#include "kiv/sysmem.h"
#include "kiv/syslog.h"
#include "kiv/object.h"
#include "kiv/class.h"
#include "kiv/symbol.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/systhread.h"
#include "kiv/systimer.h"
#include "kiv/commonsyms.h"
#include "kiv/random.h"
#include "kiv/strutil.h"
#include "kiv/translate.h"
#include "kiv/linklist.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/oldclass.h"
#include "kiv/path.h"

#endif
