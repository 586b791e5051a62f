// KOG_Images: the thirteen images of the main window, compiled into the
// program as XPM lines; one image serves a command's menu entry and its tool
// button.
#ifndef KOG_IMAGES_H
#define KOG_IMAGES_H

namespace KOG_Images {

extern const char* const New[]; // 15 x 15, 5 colours
extern const char* const Open[]; // 16 x 13, 5 colours
extern const char* const Save[]; // 14 x 15, 4 colours
extern const char* const Print[]; // 16 x 14, 6 colours
extern const char* const Options[]; // 16 x 16, 5 colours
extern const char* const Properties[]; // 16 x 16, 5 colours
extern const char* const Insert[]; // 16 x 16, 3 colours
extern const char* const Update[]; // 16 x 16, 3 colours
extern const char* const Remove[]; // 16 x 16, 3 colours
extern const char* const Hide[]; // 16 x 16, 3 colours
extern const char* const Run[]; // 16 x 16, 4 colours
extern const char* const TestMode[]; // 16 x 16, 4 colours
extern const char* const Suspend[]; // 16 x 16, 4 colours

} // namespace KOG_Images

#endif
