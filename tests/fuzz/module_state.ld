/* Lays the writable module state of the program and of the test machine
   together, its initialised data in one range and its zeroed data in
   another, each between two symbols, so that a fuzz target can put it back
   as it was at load before every input. Added to the default script;
   read-only data after relocation (.data.rel.ro) stays where it was. */
SECTIONS
{
  .brantel_module_data : ALIGN(64)
  {
    brantel_module_data_begin = .;
    *libbrantel_program.a:*(.data .data.[!r]* .data.rel .data.rel.local .data.rel.local.*)
    *libbrantel_fuzz_machine.a:*(.data .data.[!r]* .data.rel .data.rel.local .data.rel.local.*)
    . = ALIGN(8);
    brantel_module_data_end = .;
  }
}
INSERT BEFORE .data;

SECTIONS
{
  .brantel_module_bss (NOLOAD) : ALIGN(64)
  {
    brantel_module_bss_begin = .;
    *libbrantel_program.a:*(.bss .bss.*)
    *libbrantel_fuzz_machine.a:*(.bss .bss.*)
    . = ALIGN(8);
    brantel_module_bss_end = .;
  }
}
INSERT AFTER .bss;
