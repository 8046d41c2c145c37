#include "support/StackingOrder.h"

// Only Xlib here: its macros clash with the framework's names elsewhere.
#include <X11/Xlib.h>

namespace QuorvinTest
{
int stackingIndexOfWindow (unsigned long window)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return -1;

    const ::Window root = DefaultRootWindow (display);
    ::Window topLevel = window, rootReturn = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int numChildren = 0;
    int index = -1;

    // A window manager may have put the window into a frame of its own: the frame is what is stacked.
    while (topLevel != 0 && XQueryTree (display, topLevel, &rootReturn, &parent, &children, &numChildren) != 0)
    {
        if (children != nullptr)
            XFree (children);

        if (parent == root)
            break;

        topLevel = parent;
    }

    // The root's children come bottom first.
    if (XQueryTree (display, root, &rootReturn, &parent, &children, &numChildren) != 0)
    {
        for (unsigned int i = 0; i < numChildren; ++i)
            if (children[i] == topLevel)
                index = (int) i;

        if (children != nullptr)
            XFree (children);
    }

    XCloseDisplay (display);
    return index;
}
} // namespace QuorvinTest
