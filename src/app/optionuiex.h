#pragma once
// The program's option control: a double click also tells the window
// ("dbclickoption"), which plain options do not.

#include "platform/ui/uilib.h"

inline constexpr LPCTSTR DUI_MSGTYPE_DBCLICKOPTION = L"dbclickoption";

class COptionUIEx : public DuiLib::COptionUI {
public:
    ~COptionUIEx() override;
    void DoEvent(DuiLib::TEventUI& event) override;
};
