// The screen image file: the window's lines as text.
#pragma once

void SaveScreenImage();
