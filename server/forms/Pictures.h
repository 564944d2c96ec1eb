#pragma once
// Thread-safety: the GUI thread only (QPixmap and QIcon belong to it).

#include <QIcon>
#include <QPixmap>

// The server's own pictures, drawn in code so that they stay sharp at every size the windows
// use (16, 32 and 48 pixels).
enum class Picture {
    Options,  // a gear
    Password, // a key
    About,    // an information sign
    Exit,     // an open door with an arrow leading out
    Keys,     // a bunch of keys on a ring (the password dialogs)
};

// One picture at size × size pixels on a transparent ground.
QPixmap drawPicture(Picture picture, int size);

// The picture at 16, 32 and 48 pixels, for actions, tool buttons and window icons.
QIcon pictureIcon(Picture picture);

// The main window's image list: index 0 options, 1 password, 2 about, 3 exit. An index outside
// the list gives an empty icon.
QIcon imageListIcon(int index);
