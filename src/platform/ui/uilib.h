#pragma once
// The skinned control toolkit (see each header).

#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogbuilder.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/list.h"
#include "platform/ui/menuwnd.h"
#include "platform/ui/notifypump.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/qthost.h"
#include "platform/ui/render.h"
#include "platform/ui/uidefs.h"
#include "platform/ui/windowimplbase.h"
#include "platform/ui/windowcalls.h"
#include "platform/ui/windowwnd.h"
