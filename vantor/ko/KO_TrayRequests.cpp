#include "KO_TrayRequests.h"

#include <cstring>

#include "Brand_Kit.h"
#include "Sys.h"

uint32_t gLogTaskId = 0;

namespace KO_TrayRequests {

void ShowTaskBarIcon()
{
    OseBaseMessage* msg_p =
        Sys::AllocMsg(KO_LogSig::ShowTaskBarIconLength, KO_LogSig::ShowTaskBarIcon);
    auto* bytes_p = reinterpret_cast<char*>(msg_p);
    uint32_t iconResId = Brand_Kit::IconResId();
    std::memcpy(bytes_p + KO_LogSig::ShowIconResIdOffset, &iconResId, sizeof iconResId);
    // strncpy pads with NUL bytes, and leaves none after a tip that fills
    // the field.
    std::strncpy(bytes_p + KO_LogSig::ShowTipOffset, Brand_Kit::ProductName(),
                 KO_LogSig::ShowTipSize);
    Sys::Send(&msg_p, Sys::CurrentThreadId(), gLogTaskId);
}

void HideTaskBarIcon()
{
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), KO_LogSig::HideTaskBarIcon);
    Sys::Send(&msg_p, Sys::CurrentThreadId(), gLogTaskId);
}

} // namespace KO_TrayRequests
