/* Lays the writable module state of the program and of the test machine
   side by side, between two symbols, so that a fuzz target can put it back
   as it was at load before every input. Added to the default script, in
   front of .data; read-only data after relocation (.data.rel.ro) stays
   where it was. */
SECTIONS
{
  .brantel_module_state : ALIGN(64)
  {
    brantel_module_state_begin = .;
    *libbrantel_program.a:*(.data .data.[!r]* .data.rel .data.rel.local .data.rel.local.* .bss .bss.*)
    *libbrantel_fuzz_machine.a:*(.data .data.[!r]* .data.rel .data.rel.local .data.rel.local.* .bss .bss.*)
    . = ALIGN(8);
    brantel_module_state_end = .;
  }
}
INSERT BEFORE .data;
