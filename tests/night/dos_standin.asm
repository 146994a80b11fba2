; SPDX-License-Identifier: MIT
; tests/night/dos_standin.asm -- the stand-ins for NORPAX and pkzip under DOS for the message
; ledger: a .COM program, assembled with -DNORPAX as NORPAX.COM and without it as PKZIP.COM.
; (Files of up to 4 KiB, at most 64 of them a call: the ledger's messages are small.)
;
; Each call takes its first line from its status file (NORPAX.ST, PKZIP.ST), which it rewrites
; without that line: "<status>[ <dir>]"; a missing or empty file gives 0.
; NORPAX IMPORT <target>: with status 0 it takes in every *.MSG file of <dir>: a line
;   "<dir>|<name>|<size>|<crc-32 in hex>" and CR LF in IMPORTED.LOG, as NORPAX.EXE writes it;
;   then it ends with the status. NORPAX SEND MAIL ...: ends with 0.
; pkzip <archive> <dir>\*.msg: with status 0 it writes <archive>.ZIP, a real ZIP archive of the
;   matching files (stored, CRC-32, the files' DOS time and date, the central directory); with
;   another status it writes nothing and ends with it.
        cpu 8086
        org 100h

BUF_SIZE    equ 4096
MAX_FILES   equ 64
ENTRY       equ 32                      ; name 13, length 1, crc 4, size 2, offset 2, time 2, date 2

start:
        cld
%ifdef NORPAX
        ; ---- NORPAX: SEND MAIL ends with 0; IMPORT with 0 takes the directory in ------------
        mov si, 81h
        call skip_blanks
        cmp byte [si], 'S'
        je exit_zero
        call take_status
        cmp byte [exit_status], 0
        jne leave
        cmp byte [word_dir], 0
        je leave
        call take_in
        jmp leave
%else
        ; ---- pkzip: an archive of the matching files ----------------------------------------
        call take_status
        cmp byte [exit_status], 0
        jne leave
        call write_archive
        jmp leave
%endif

exit_zero:
        mov byte [exit_status], 0
leave:
        mov al, [exit_status]
        mov ah, 4Ch
        int 21h

; ---- The status file: its first line gives the status and the directory word -----------------
take_status:
        mov byte [exit_status], 0
        mov byte [word_dir], 0
        mov ax, 3D00h
        mov dx, status_name
        int 21h
        jc .none
        mov bx, ax
        mov ah, 3Fh
        mov cx, BUF_SIZE
        mov dx, buffer
        int 21h
        jnc .read
        xor ax, ax
.read:
        mov cx, ax
        mov ah, 3Eh
        int 21h
        mov si, buffer
        xor bl, bl
.digit:
        jcxz .rest
        mov al, [si]
        cmp al, '0'
        jb .blank
        cmp al, '9'
        ja .blank
        sub al, '0'
        mov dl, al
        mov al, bl
        mov ah, 10
        mul ah
        add al, dl
        mov bl, al
        inc si
        dec cx
        jmp .digit
.blank:
        mov [exit_status], bl
        jcxz .rest
        cmp byte [si], ' '
        jne .line_end
        inc si
        dec cx
        jmp .blank
.line_end:
        mov di, word_dir
.dir:
        jcxz .dir_done
        lodsb
        dec cx
        cmp al, 13
        je .dir_done
        cmp al, 10
        je .after_lf
        stosb
        jmp .dir
.dir_done:
        mov byte [di], 0
        ; the rest of the line (an LF after the CR)
        jcxz .rest
        cmp byte [si], 10
        jne .rest
        inc si
        dec cx
        jmp .rest
.after_lf:
        mov byte [di], 0
.rest:
        mov [exit_status], bl
        mov [rest_start], si
        mov [rest_length], cx
        mov ah, 3Ch
        xor cx, cx
        mov dx, status_name
        int 21h
        jc .none
        mov bx, ax
        mov ah, 40h
        mov cx, [rest_length]
        mov dx, [rest_start]
        int 21h
        mov ah, 3Eh
        int 21h
.none:
        ret

; ---- Helpers -----------------------------------------------------------------------------------
skip_blanks:
        cmp byte [si], ' '
        jne .done
        inc si
        jmp skip_blanks
.done:
        ret

; Copies the ASCIIZ text at SI to DI (without its 0); DI ends after it.
copy_text:
        lodsb
        or al, al
        jz .done
        stosb
        jmp copy_text
.done:
        ret

; CRC-32 of CX bytes at SI into DX:AX.
crc32:
        mov ax, 0FFFFh
        mov dx, 0FFFFh
        jcxz .done
.byte:
        xor al, [si]
        inc si
        mov bl, 8
.bit:
        shr dx, 1
        rcr ax, 1
        jnc .next
        xor dx, 0EDB8h
        xor ax, 08320h
.next:
        dec bl
        jnz .bit
        loop .byte
.done:
        not ax
        not dx
        ret

; Reads the file named at DX (ASCIIZ) into buffer: CX its length (0 when it cannot be read).
read_file:
        mov ax, 3D00h
        int 21h
        jc .none
        mov bx, ax
        mov ah, 3Fh
        mov cx, BUF_SIZE
        mov dx, buffer
        int 21h
        jnc .got
        xor ax, ax
.got:
        push ax
        mov ah, 3Eh
        int 21h
        pop cx
        ret
.none:
        xor cx, cx
        ret

; Searches the pattern at DX: carry set when nothing (more) matches. The DTA is dta.
find_first:
        push dx
        mov ah, 1Ah
        mov dx, dta
        int 21h
        pop dx
        mov ah, 4Eh
        xor cx, cx
        int 21h
        ret
find_next:
        mov ah, 4Fh
        int 21h
        ret

%ifdef NORPAX
; ---- NORPAX: a ledger line for each *.MSG file of the directory ---------------------------------
take_in:
        mov si, word_dir
        mov di, pattern
        call copy_text
        mov si, star_msg
        call copy_text
        mov byte [di], 0
        mov dx, pattern
        call find_first
        jc .done
.file:
        ; the file's path: <dir>\<name>
        mov si, word_dir
        mov di, path
        call copy_text
        mov al, '\'
        stosb
        mov si, dta + 1Eh
        call copy_text
        mov byte [di], 0
        mov dx, path
        call read_file
        mov [file_size], cx
        mov si, buffer
        call crc32
        mov [crc_low], ax
        mov [crc_high], dx
        ; the line: <dir>|<name>|<size>|<crc>
        mov di, line
        mov si, word_dir
        call copy_text
        mov al, '|'
        stosb
        mov si, dta + 1Eh
        call copy_text
        mov al, '|'
        stosb
        mov ax, [file_size]
        call put_decimal
        mov al, '|'
        stosb
        mov ax, [crc_high]
        call put_hex
        mov ax, [crc_low]
        call put_hex
        mov ax, 0A0Dh
        stosw
        ; appended to IMPORTED.LOG
        mov ax, 3D01h
        mov dx, ledger_name
        int 21h
        jnc .open
        mov ah, 3Ch
        xor cx, cx
        mov dx, ledger_name
        int 21h
        jc .next
.open:
        mov bx, ax
        mov ax, 4202h
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 40h
        mov cx, di
        sub cx, line
        mov dx, line
        int 21h
        mov ah, 3Eh
        int 21h
.next:
        call find_next
        jnc .file
.done:
        ret

; AX in decimal at DI.
put_decimal:
        mov bx, 10
        xor cx, cx
.divide:
        xor dx, dx
        div bx
        push dx
        inc cx
        or ax, ax
        jnz .divide
.digit:
        pop ax
        add al, '0'
        stosb
        loop .digit
        ret

; AX as four lower-case hex digits at DI.
put_hex:
        mov cx, 4
.nibble:
        push cx
        mov cl, 4
        rol ax, cl
        pop cx
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'a' - '9' - 1
.put:
        stosb
        pop ax
        loop .nibble
        ret
%else
; ---- pkzip: <archive>.ZIP of the files matching <pattern> -------------------------------------
write_archive:
        ; the words of the tail: the archive's name and the pattern
        mov si, 81h
        call skip_blanks
        mov di, archive
        call copy_word
        mov si, zip_suffix
        call copy_text
        mov byte [di], 0
        mov si, [tail_at]
        call skip_blanks
        mov di, pattern
        call copy_word
        mov byte [di], 0
        ; the directory part of the pattern: up to its last '\' (or ':')
        mov si, pattern
        mov [dir_end], si
.scan:
        lodsb
        or al, al
        jz .scanned
        cmp al, '\'
        je .sep
        cmp al, ':'
        jne .scan
.sep:
        mov [dir_end], si
        jmp .scan
.scanned:
        mov ah, 3Ch
        xor cx, cx
        mov dx, archive
        int 21h
        jc .fail
        mov [zip_handle], ax
        mov word [files], 0
        mov word [offset], 0
        mov dx, pattern
        call find_first
        jc .central
.file:
        cmp word [files], MAX_FILES
        jae .central
        ; the file's path: the pattern's directory part and the name found
        mov si, pattern
        mov di, path
        mov cx, [dir_end]
        sub cx, pattern
        rep movsb
        mov si, dta + 1Eh
        call copy_text
        mov byte [di], 0
        mov dx, path
        call read_file
        mov [file_size], cx
        mov si, buffer
        call crc32
        ; its entry
        mov bx, [files]
        mov cl, 5
        shl bx, cl
        add bx, entries
        mov [bx + 13], ax
        mov [bx + 15], dx
        mov ax, [file_size]
        mov [bx + 17], ax
        mov ax, [offset]
        mov [bx + 19], ax
        mov ax, [dta + 16h]
        mov [bx + 21], ax
        mov ax, [dta + 18h]
        mov [bx + 23], ax
        mov si, dta + 1Eh
        mov di, bx
        call copy_text
        mov ax, di
        sub ax, bx
        mov [bx + 12], al
        ; local header, name, data
        mov si, bx
        mov word [header], 4B50h
        mov word [header + 2], 0403h
        mov di, header + 4
        call put_common
        mov cx, 30
        call put_header
        call put_name
        mov ah, 40h
        mov bx, [zip_handle]
        mov cx, [file_size]
        mov dx, buffer
        int 21h
        mov bx, si
        mov al, [bx + 12]
        xor ah, ah
        add ax, 30
        add ax, [file_size]
        add [offset], ax
        inc word [files]
        call find_next
        jnc .file
.central:
        mov ax, [offset]
        mov [central_at], ax
        mov word [central_size], 0
        xor cx, cx
.entry:
        cmp cx, [files]
        jae .end_record
        push cx
        mov si, cx
        mov cl, 5
        shl si, cl
        add si, entries
        mov word [header], 4B50h
        mov word [header + 2], 0201h
        mov word [header + 4], 10          ; made by DOS, 1.0
        mov di, header + 6
        call put_common
        xor ax, ax
        stosw                               ; comment
        stosw                               ; disk
        stosw                               ; internal attributes
        mov ax, 20h
        stosw                               ; external: archive
        xor ax, ax
        stosw
        mov ax, [si + 19]
        stosw                               ; local header's offset
        xor ax, ax
        stosw
        mov cx, 46
        call put_header
        call put_name
        mov al, [si + 12]
        xor ah, ah
        add ax, 46
        add [central_size], ax
        pop cx
        inc cx
        jmp .entry
.end_record:
        mov di, header
        mov ax, 4B50h
        stosw
        mov ax, 0605h
        stosw
        xor ax, ax
        stosw
        stosw
        mov ax, [files]
        stosw
        stosw
        mov ax, [central_size]
        stosw
        xor ax, ax
        stosw
        mov ax, [central_at]
        stosw
        xor ax, ax
        stosw
        stosw
        mov cx, 22
        call put_header
        mov ah, 3Eh
        mov bx, [zip_handle]
        int 21h
        ret
.fail:
        mov byte [exit_status], 1
        ret

; The fields a local and a central header share, from version needed to the extra length, for
; the entry at SI, at DI.
put_common:
        mov ax, 10
        stosw                               ; version needed: 1.0
        xor ax, ax
        stosw                               ; flags
        stosw                               ; stored
        mov ax, [si + 21]
        stosw
        mov ax, [si + 23]
        stosw
        mov ax, [si + 13]
        stosw
        mov ax, [si + 15]
        stosw
        mov ax, [si + 17]
        stosw                               ; compressed size
        xor ax, ax
        stosw
        mov ax, [si + 17]
        stosw                               ; size
        xor ax, ax
        stosw
        mov al, [si + 12]
        stosw                               ; name length
        xor ax, ax
        stosw                               ; extra length
        ret

; Writes CX bytes of header to the archive.
put_header:
        mov ah, 40h
        mov bx, [zip_handle]
        mov dx, header
        int 21h
        ret

; Writes the name of the entry at SI to the archive.
put_name:
        mov ah, 40h
        mov bx, [zip_handle]
        mov cl, [si + 12]
        xor ch, ch
        mov dx, si
        int 21h
        ret

; Copies the word at SI (up to a blank or CR) to DI; tail_at is where it ended.
copy_word:
        lodsb
        cmp al, ' '
        je .done
        cmp al, 13
        je .done
        stosb
        jmp copy_word
.done:
        dec si
        mov [tail_at], si
        ret
%endif

%ifdef NORPAX
status_name db 'NORPAX.ST', 0
ledger_name db 'IMPORTED.LOG', 0
star_msg    db '\*.MSG', 0
%else
status_name db 'PKZIP.ST', 0
zip_suffix  db '.ZIP', 0
%endif

        section .bss
exit_status resb 1
rest_start  resw 1
rest_length resw 1
file_size   resw 1
crc_low     resw 1
crc_high    resw 1
tail_at     resw 1
dir_end     resw 1
zip_handle  resw 1
files       resw 1
offset      resw 1
central_at  resw 1
central_size resw 1
word_dir    resb 128
pattern     resb 128
path        resb 128
archive     resb 128
line        resb 300
header      resb 64
dta         resb 128
entries     resb MAX_FILES * ENTRY
buffer      resb BUF_SIZE
