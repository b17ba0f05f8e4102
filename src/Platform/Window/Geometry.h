// Points, sizes and rectangles in the original platform's convention: a rectangle holds its left,
// top, right and bottom edges, and right and bottom lie just outside it.
#pragma once

// Plain value types for points, sizes and rectangles, where a rectangle stores its four edges
// instead of an origin and extent. Width and Height come from subtracting edges, so they go
// negative when edges cross, and IsRectEmpty counts that as empty. The offset, deflate and move
// helpers shift edges in place, so the right and bottom edges stay exclusive.
struct CPoint {
    int x = 0;
    int y = 0;
    constexpr CPoint() = default;
    constexpr CPoint(int px, int py) : x(px), y(py) {}
    friend constexpr bool operator==(const CPoint&, const CPoint&) = default;
};

struct CSize {
    int cx = 0;
    int cy = 0;
    constexpr CSize() = default;
    constexpr CSize(int w, int h) : cx(w), cy(h) {}
    friend constexpr bool operator==(const CSize&, const CSize&) = default;
};

struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr CRect() = default;
    constexpr CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}

    constexpr int Width() const { return right - left; }
    constexpr int Height() const { return bottom - top; }
    constexpr CSize Size() const { return {Width(), Height()}; }
    constexpr CPoint TopLeft() const { return {left, top}; }
    // Zero or negative extent is empty: CRect(5, 5, 5, 9) has width 0.
    constexpr bool IsRectEmpty() const { return right <= left || bottom <= top; }
    constexpr bool PtInRect(CPoint p) const {
        // Right and bottom are excluded: CRect(0, 0, 10, 10) holds (9, 9) but not (10, 0).
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    constexpr void SetRect(int l, int t, int r, int b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    constexpr void OffsetRect(int dx, int dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
    // Each edge moves inward, so (2, 3) turns (0, 0, 10, 10) into (2, 3, 8, 7); edges may cross.
    constexpr void DeflateRect(int dx, int dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
    }
    constexpr void InflateRect(int dx, int dy) { DeflateRect(-dx, -dy); }
    // Shifts by the difference from the current corner, so width and height are kept.
    constexpr void MoveToXY(int x, int y) { OffsetRect(x - left, y - top); }
    friend constexpr bool operator==(const CRect&, const CRect&) = default;
};
