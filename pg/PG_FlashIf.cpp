// The in-memory flash image.
#include "PG_FlashIf.h"

#include <cstring>

namespace {

// Zero-initialised storage: it exists before any static constructor runs.
alignas(4) uint8_t gImage[PG_FlashIf::IMAGE_SIZE];

constexpr uint32_t kImageEndSize = PG_FlashIf::IMAGE_END_WORDS * 4;
constexpr uint32_t kImageEndOffset = PG_FlashIf::IMAGE_SIZE - kImageEndSize;
// The base configuration lies right before the end record, word-aligned.
constexpr uint32_t kBaseConfOffset = (kImageEndOffset - PG_FlashIf::BASE_CONF_SIZE) & ~3u;

} // namespace

PG_FlashIf& PG_FlashIf::Instance()
{
    static PG_FlashIf flash;
    return flash;
}

void PG_FlashIf::Erase()
{
    std::memset(gImage, 0xFF, sizeof gImage);
}

void PG_FlashIf::LoadBaseConf()
{
    iBaseConfValid = false;
    iPatchDataValid = false;
}

const uint8_t* PG_FlashIf::GetBaseConfRam() const
{
    return gImage + kBaseConfOffset;
}

const uint32_t* PG_FlashIf::GetImageEnd() const
{
    return reinterpret_cast<const uint32_t*>(gImage + kImageEndOffset);
}
