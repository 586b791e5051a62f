// The library's pictures, kept apart from the accessors because of their size.
#ifndef BRAND_KIT_INTERNAL_H
#define BRAND_KIT_INTERNAL_H

// XPM lines of the about box's logo and of the window icon.
extern const char* const gBrandKitLogo[];
extern const char* const gBrandKitIcon[];

#endif
