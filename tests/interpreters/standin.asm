; SPDX-License-Identifier: MIT
; tests/interpreters/standin.asm -- a stand-in for NORPAX or pkzip under DOS: a .COM program,
; assembled with -DNORPAX as NORPAX.COM and without it as PKZIP.COM.
;
; Each call appends "<NAME>:<command tail>" and CR LF to CALLS.LOG, the tail exactly as DOS
; hands it over, and ends with the status on the first line of its status file (NORPAX.ST or
; PKZIP.ST), which it rewrites without that line; a missing or empty file gives 0. NORPAX
; called with SEND MAIL copies TAVEX.RPT to MAILED.RPT instead and ends with 0. Once
; CALLS.LOG holds LOG_CAP bytes a call records nothing, creates CAPPED and ends with 0, so
; that a batch that loops is seen and stopped by whoever runs it.
        cpu 8086
        org 100h

LOG_CAP  equ 4096
BUF_SIZE equ 4096

start:
        cld
        ; ---- Record the call ---------------------------------------------------------------
        mov dx, log_name
        mov ax, 3D01h                   ; open for writing
        int 21h
        jnc .log_open
        mov ah, 3Ch                     ; create
        xor cx, cx
        mov dx, log_name
        int 21h
        jc exit_zero
.log_open:
        mov bx, ax
        mov ax, 4202h                   ; to the end: DX:AX is the size
        xor cx, cx
        xor dx, dx
        int 21h
        or dx, dx
        jnz capped
        cmp ax, LOG_CAP
        jae capped
        mov ah, 40h
        mov cx, name_len
        mov dx, name_text
        int 21h
        mov ah, 40h
        mov cl, [80h]                   ; the tail: its length, then the text at 81h
        xor ch, ch
        mov dx, 81h
        int 21h
        mov ah, 40h
        mov cx, 2
        mov dx, crlf
        int 21h
        mov ah, 3Eh
        int 21h

%ifdef NORPAX
        ; ---- SEND MAIL: keep a copy of the report -------------------------------------------
        mov si, 81h
        mov cl, [80h]
        xor ch, ch
.skip_blank:
        jcxz status
        cmp byte [si], ' '
        jne .compare
        inc si
        dec cx
        jmp .skip_blank
.compare:
        cmp cx, mail_len
        jb status
        mov di, mail_word
        mov cx, mail_len
        repe cmpsb
        jne status
        mov ax, 3D00h                   ; open TAVEX.RPT for reading
        mov dx, report_name
        int 21h
        jc exit_zero
        mov [in_handle], ax
        mov ah, 3Ch
        xor cx, cx
        mov dx, mailed_name
        int 21h
        jc exit_zero
        mov [out_handle], ax
.copy:
        mov ah, 3Fh
        mov bx, [in_handle]
        mov cx, BUF_SIZE
        mov dx, buffer
        int 21h
        jc .copied
        or ax, ax
        jz .copied
        mov cx, ax
        mov ah, 40h
        mov bx, [out_handle]
        mov dx, buffer
        int 21h
        jmp .copy
.copied:
        mov ah, 3Eh
        mov bx, [out_handle]
        int 21h
        mov ah, 3Eh
        mov bx, [in_handle]
        int 21h
        jmp exit_zero
%endif

        ; ---- The status: first line of the status file, which loses that line ---------------
status:
        mov ax, 3D00h
        mov dx, status_name
        int 21h
        jc exit_zero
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
        jb .line_end
        cmp al, '9'
        ja .line_end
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
.line_end:
        jcxz .rest
        lodsb
        dec cx
        cmp al, 10
        jne .line_end
.rest:
        mov [exit_status], bl
        mov [rest_start], si
        mov [rest_length], cx
        mov ah, 3Ch
        xor cx, cx
        mov dx, status_name
        int 21h
        jc .leave
        mov bx, ax
        mov ah, 40h
        mov cx, [rest_length]
        mov dx, [rest_start]
        int 21h
        mov ah, 3Eh
        int 21h
.leave:
        mov al, [exit_status]
        mov ah, 4Ch
        int 21h

capped:
        mov ah, 3Eh
        int 21h
        mov ah, 3Ch
        xor cx, cx
        mov dx, capped_name
        int 21h
        jc exit_zero
        mov bx, ax
        mov ah, 3Eh
        int 21h
exit_zero:
        mov ax, 4C00h
        int 21h

%ifdef NORPAX
name_text   db 'NORPAX:'
name_len    equ $ - name_text
status_name db 'NORPAX.ST', 0
mail_word   db 'SEND MAIL'
mail_len    equ $ - mail_word
report_name db 'TAVEX.RPT', 0
mailed_name db 'MAILED.RPT', 0
%else
name_text   db 'PKZIP:'
name_len    equ $ - name_text
status_name db 'PKZIP.ST', 0
%endif
log_name    db 'CALLS.LOG', 0
capped_name db 'CAPPED', 0
crlf        db 13, 10

        section .bss
in_handle   resw 1
out_handle  resw 1
rest_start  resw 1
rest_length resw 1
exit_status resb 1
buffer      resb BUF_SIZE
