// The skin's bitmaps and the application icon, compiled into the program with Qt's resource
// system (resources/resources.qrc). Bitmaps keep the colour depth of their file: 24 bits per
// pixel for the skin, 8 bits with a palette for the pressed button images.
#pragma once

#include "Platform/Os/WinTypes.h"
#include "Platform/Window/Gdi.h"
#include "Platform/Window/Geometry.h"

class CDibBitmap : public CBitmap {
  public:
    // Loads the bitmap resource named by the low 16 bits of `nId`. E_FAIL when the object holds
    // a bitmap already (it keeps that one) or no such resource loads.
    HRESULT LoadFromResource(UINT nId);
    // (0, 0, width, height); all zero when the object is empty.
    void GetRect(CRect* pRect) const;
    // The runtime class the object reports.
    static const char* RuntimeClassName() { return "CBitmap"; }
};

// The icon resource `nId` (the application icon is 128); null when there is none. The icon lives
// as long as the program.
HICON LoadIconResource(UINT nId);

// Makes the compiled-in resources reachable and lets dialog templates name icons ("#128"). Safe
// to call more than once; the loaders above call it themselves.
void InitImageResources();
