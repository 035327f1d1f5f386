#pragma once
// CButtonEx: a button that also reports the mouse entering and leaving it,
// as "mouseenter" and "mouseleave" notifications (skin tag "ButtonEx").

#include "platform/ui/uilib.h"

class CButtonEx : public DuiLib::CButtonUI {
public:
    ~CButtonEx() override = default;
    void DoEvent(DuiLib::TEventUI& event) override;
};
