// The KK object's size query. The KK control does not store a configuration
// yet: its size is 0 until KK_Control::GetFlashSize answers here.
#include "PG_ConfObject.h"

uint32_t PG_KKFlashSize()
{
    return 0;
}
