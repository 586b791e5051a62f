// PG_FlashIf: the in-memory flash image of rilk's programming side, as far as
// the start-up and master control use it: a 2 MB image, erased (all 0xFF) at
// every start, the stored base configuration and the image's end record.
// This is the start-up's view only; the programming side fills in the rest.
#ifndef PG_FLASH_IF_H
#define PG_FLASH_IF_H

#include <cstdint>

class PG_FlashIf
{
public:
    static constexpr uint32_t IMAGE_SIZE = 2 * 1024 * 1024;
    // The stored base-configuration record (the 145-byte record of 11000).
    static constexpr uint32_t BASE_CONF_SIZE = 145;
    static constexpr uint32_t IMAGE_END_WORDS = 8;

    // The one image of the process (a function-local static: usable during
    // static initialisation).
    static PG_FlashIf& Instance();

    // Fills the whole image with 0xFF.
    void Erase();
    // Looks for the stored base configuration and sets the two flags. The
    // image lives only in memory and is erased at every start, so there is
    // never a stored block: both flags are cleared.
    void LoadBaseConf();
    bool IsBaseConfValid() const { return iBaseConfValid; }
    bool IsPatchDataValid() const { return iPatchDataValid; }

    // The stored base-configuration record (BASE_CONF_SIZE bytes at the end
    // of the image).
    const uint8_t* GetBaseConfRam() const;
    // The image's end record, words in host order.
    const uint32_t* GetImageEnd() const;

private:
    PG_FlashIf() = default;

    bool iBaseConfValid = false;
    bool iPatchDataValid = false;
};

#endif
