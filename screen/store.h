// The screen store: a ring of 720 lines of 80 one-byte cells, column-major,
// bit 7 of a cell marking it protected; the window shows ScreenRows
// consecutive lines of it below RingTop.
#pragma once

#include <cstdint>

constexpr int RingLines = 720;
constexpr int StoreColumns = 80;

// A cell: the character in bits 0..6, bit 7 set when it is protected.
constexpr uint8_t ProtectedBit = 0x80;
constexpr uint8_t CharacterBits = 0x7F;
inline bool IsProtected(uint8_t cell) { return (cell & ProtectedBit) != 0; }
inline uint8_t CellCharacter(uint8_t cell) { return cell & CharacterBits; }

// ScreenStore[column - 1][ring line]: the cells of one column lie together.
extern uint8_t ScreenStore[StoreColumns][RingLines];
extern uint16_t RingTop;
extern int ScreenRows;
extern uint8_t ProtectMode;

uint8_t ProtectedAttribute();
uint8_t UnprotectedAttribute();

// Window positions: column 1..80, row 1..ScreenRows.
uint8_t& CellAt(int column, int row);
uint8_t& CursorCell();
bool LineInUse(int ringLine);
// The number of columns of a ring line up to its last non-blank character.
int LineTextLength(int ringLine);
int RingLineOfRow(int row);  // (RingTop + row) mod 720

void MarkAllLinesUnused();
void ClearScreen();
void RedrawScreen();
void SkipProtected();
void ScrollRing();
void BlankBottomLine();
void InsertStoreLine(int row);
void DeleteStoreLine(int row);
void EraseCell(int column, int row);
void ToggleScreenRows();
