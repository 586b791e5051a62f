// Marks what the branding library exports; everything else stays hidden.
#ifndef BRAND_EXPORT_H
#define BRAND_EXPORT_H

#define BRANDKIT_EXPORT __attribute__((visibility("default")))

#endif
