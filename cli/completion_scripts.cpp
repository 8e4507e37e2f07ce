// The completion scripts. Each asks the program itself for the candidates
// (see cli/completion.h for the exchange) and turns its answer into the
// shell's own completions. @PROG@ is the program's name, @FUNC@ a shell
// identifier made from it, @REQUEST@ the request command.
#include <string>

#include "cli/completion.h"

namespace scribrel::cli {

namespace {

// Splits COMP_LINE itself instead of using COMP_WORDS, which bash breaks at '=' and ':', so that
// --flag=value reaches the program as one word. Output whose last line is not ":<number>" is
// dropped and nothing is offered. Example with '=' among the word breaks: for --config=./a both
// prefix and pathPrefix are "--config=", compgen is asked for ./a and finds ./app, the value
// becomes --config=./app, and cutting the prefix leaves ./app, the part bash replaces. @DESC@
// becomes the command true or false, run as a condition. mapfile and compopt need bash 4 or later.
const char kBash[] =
    R"script(# bash completion for @PROG@                                 -*- shell-script -*-
#
# Load it into the current shell with
#     source <(@PROG@ completion bash)
# The candidates come from "@PROG@ @REQUEST@ <words>"; no other completion
# package is needed.

__@FUNC@_complete() {
    # The words up to the cursor; after a blank the word being completed is empty.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    local cur=""
    if [[ $line != *[[:blank:]] ]] && ((${#words[@]} > 1)); then
        cur=${words[${#words[@]}-1]}
        unset 'words[${#words[@]}-1]'
    fi
    ((${#words[@]} > 0)) || return 0

    local out
    out=$("${words[0]}" @REQUEST@ "${words[@]:1}" "$cur" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<<"$out"
    local last=${lines[${#lines[@]}-1]}
    [[ $last =~ ^:[0-9]+$ ]] || return 0
    local directive=${last#:}
    unset 'lines[${#lines[@]}-1]'
    # Error
    ((directive & 1)) && return 0
    # NoSpace, KeepOrder
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    ((directive & 32)) && compopt -o nosort 2>/dev/null

    # Bash replaces only the part of the word after its last word-break
    # character (--flag=value: the value), so that part is cut off the candidates.
    local breaks=${COMP_WORDBREAKS//[^=:]/}
    local prefix=""
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        prefix=${cur%"${cur##*["$breaks"]}"}
    fi
    # For --flag=value a file or directory name is completed after the '='.
    local path=$cur pathPrefix=""
    if [[ $cur == -*=* ]]; then
        path=${cur#*=}
        pathPrefix=${cur%"$path"}
    fi

    local -a values descs
    local l f
    if ((directive & 16)); then
        # FilterDirs: directory names only.
        compopt -o filenames 2>/dev/null
        while IFS= read -r f; do values+=("$pathPrefix$f"); done < <(compgen -d -- "$path")
    elif ((directive & 8)); then
        # FilterFileExt: the candidates are extensions; offer such files and every directory.
        compopt -o filenames 2>/dev/null
        while IFS= read -r f; do
            if [[ -d $f ]]; then
                values+=("$pathPrefix$f")
                continue
            fi
            for l in "${lines[@]}"; do
                if [[ -n $l && $f == *."$l" ]]; then
                    values+=("$pathPrefix$f")
                    break
                fi
            done
        done < <(compgen -f -- "$path")
    else
        for l in "${lines[@]}"; do
            [[ -n $l ]] || continue
            f=${l%%$'\t'*}
            [[ $f == "$cur"* ]] || continue
            values+=("$f")
            if [[ $l == *$'\t'* ]]; then descs+=("${l#*$'\t'}"); else descs+=(""); fi
        done
        if ((${#values[@]} == 0)); then
            # Default: let bash complete file names; NoFileComp: offer nothing.
            ((directive & 4)) || compopt -o default 2>/dev/null
            COMPREPLY=()
            return 0
        fi
    fi

    COMPREPLY=()
    local i width=0
    for i in "${!values[@]}"; do
        values[i]=${values[i]#"$prefix"}
        ((${#values[i]} > width)) && width=${#values[i]}
    done
    # Descriptions only when bash lists several candidates; a single one, or
    # one that menu completion (COMP_TYPE 37 '%' or 42 '*') inserts, stays bare.
    if @DESC@ && ((${#values[@]} > 1)) && [[ ${COMP_TYPE-} != 37 && ${COMP_TYPE-} != 42 ]]; then
        for i in "${!values[@]}"; do
            if [[ -n ${descs[i]-} ]]; then
                printf -v l '%-*s  (%s)' "$width" "${values[i]}" "${descs[i]}"
                COMPREPLY+=("$l")
            else
                COMPREPLY+=("${values[i]}")
            fi
        done
    else
        COMPREPLY=("${values[@]}")
    fi
    return 0
}

complete -F __@FUNC@_complete @PROG@
)script";

// The text starts right after the opening parenthesis because compinit looks for #compdef on the
// first line of a file. Unlike the bash script, this one does not test candidates against the
// current word; _describe does the matching. Colons in a value are escaped, so value a:b with
// description x is passed as a\:b:x and splits at the right colon. 24 is FilterFileExt and
// FilterDirs together: for both, compset moves "--flag=" out of the word, so _files sees only the
// path. The extensions yaml and yml, with empty lines removed, become the pattern *.(yaml|yml).
// When sourced, the closing test registers the function through compdef.
const char kZsh[] = R"script(#compdef @PROG@
# zsh completion for @PROG@
#
# Load it into the current shell (the completion system enabled) with
#     source <(@PROG@ completion zsh)
# or save it as _@PROG@ in a directory of $fpath.
# The candidates come from "@PROG@ @REQUEST@ <words>".

_@FUNC@() {
    local -a args lines cands opts
    local out directive line value cur prog
    # The words before the cursor with their quotes removed, then the word being completed.
    prog=${(Q)words[1]}
    args=("${(@Q)words[2,CURRENT-1]}")
    cur=${(Q)words[CURRENT]}
    out=$("$prog" @REQUEST@ "${args[@]}" "$cur" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[-1]}
    [[ $directive == :<-> ]] || return 1
    directive=${directive#:}
    lines[-1]=()
    # Error
    (( directive & 1 )) && return 1
    # For --flag=value a file or directory name is completed after the '='.
    if (( directive & 24 )) && [[ $cur == -*=* ]]; then
        compset -P '*='
    fi
    if (( directive & 16 )); then
        # FilterDirs
        _files -/
        return
    fi
    if (( directive & 8 )); then
        # FilterFileExt: the candidates are extensions.
        lines=(${lines:#})
        _files -g "*.(${(j:|:)lines})"
        return
    fi
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        # _describe separates a value from its description with a colon.
        if [[ $line == *$'\t'* ]]; then
            cands+=("${value//:/\\:}:${line#*$'\t'}")
        else
            cands+=("${value//:/\\:}")
        fi
    done
    if (( ${#cands} )); then
        # NoSpace, KeepOrder
        (( directive & 2 )) && opts+=(-S '')
        if (( directive & 32 )); then
            _describe -V -t values 'values' cands "${opts[@]}"
        else
            _describe -t values 'values' cands "${opts[@]}"
        fi
        return
    fi
    # Default: file names; NoFileComp: nothing.
    (( directive & 4 )) || _files
}

if [[ ${funcstack[1]-} == _@FUNC@ ]]; then
    # Autoloaded from $fpath: this file is the function's body.
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)script";

// Candidate lines are printed unchanged because fish itself reads "value<TAB>description". The
// first closing line erases completions already registered for the program, so loading the script
// again doesn't pile them up. The second uses -f to turn off fish's own file names, which is why
// the function must list paths itself under Default. The directive is item 2 of the match, as item
// 1 is the whole line. The extensions yaml and yml become the pattern \.(yaml|yml)$, escaped first
// so that a special character in one is taken literally; directories pass too, so the user can
// descend into them.
const char kFish[] = R"script(# fish completion for @PROG@
#
# Load it into the current shell with
#     @PROG@ completion fish | source
# or save it as ~/.config/fish/completions/@PROG@.fish.
# The candidates come from "@PROG@ @REQUEST@ <words>".

function __@FUNC@_complete
    set -l args (commandline -opc)
    set -l prog $args[1]
    set -e args[1]
    set -l cur (commandline -ct)
    set -l out (command $prog @REQUEST@ $args "$cur" 2>/dev/null)
    or return
    test (count $out) -gt 0; or return
    set -l directive (string match -r -- '^:([0-9]+)$' $out[-1])[2]
    test -n "$directive"; or return
    set -e out[-1]
    # Error
    test (math "bitand($directive, 1)") -eq 0; or return
    # For --flag=value a file or directory name is completed after the '='.
    set -l path "$cur"
    set -l pathPrefix ''
    if string match -q -- '-*=*' "$cur"
        set path (string replace -r -- '^[^=]*=' '' "$cur")
        set pathPrefix (string replace -r -- '=.*$' '=' "$cur")
    end
    if test (math "bitand($directive, 16)") -ne 0
        # FilterDirs
        for d in (__fish_complete_directories "$path")
            echo "$pathPrefix$d"
        end
        return
    end
    if test (math "bitand($directive, 8)") -ne 0
        # FilterFileExt: the candidates are extensions.
        set -l pattern '\.('(string join '|' -- (string escape --style=regex -- $out))')$'
        for f in (__fish_complete_path "$path")
            set -l p (string split -f1 \t -- $f)
            if test -d "$p"; or string match -q -r -- $pattern "$p"
                echo "$pathPrefix$p"
            end
        end
        return
    end
    if test (count $out) -eq 0
        # Default: file names; NoFileComp: nothing.
        if test (math "bitand($directive, 4)") -eq 0
            for f in (__fish_complete_path "$path")
                echo "$pathPrefix$f"
            end
        end
        return
    end
    printf '%s\n' $out
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)script";

// @( ) around the call keeps $out an array even for one line of output; on a plain string,
// $out[-1] would be its last character. The Count test before the slice matters too: with only the
// directive line the range would be 0..-1, which counts down and would return that line as a
// candidate. $desc starts as the value because CompletionResult rejects an empty tooltip. Without
// NoSpace, serve is inserted with a trailing space while the list still shows it bare. -contains
// ignores case, so a file ending in .YAML matches the extension yaml.
const char kPowershell[] = R"script(# powershell completion for @PROG@
#
# Load it into the current session with
#     @PROG@ completion powershell | Out-String | Invoke-Expression
# or add that line to your powershell profile.
# The candidates come from "@PROG@ @REQUEST@ <words>".

Register-ArgumentCompleter -Native -CommandName '@PROG@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor without the program name; the word being
    # completed goes last (empty after a blank).
    $words = @()
    foreach ($element in ($CommandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        if ($WordToComplete -ne '' -and $element.Extent.EndOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    $cur = $WordToComplete
    # Before 7.3 an empty argument never reaches a native program unless written as "".
    $legacy = $PSVersionTable.PSVersion -lt [version]'7.3' -or $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($cur -eq '' -and $legacy) { $cur = '""' }

    $out = @(& '@PROG@' '@REQUEST@' @words $cur 2>$null)
    if ($out.Count -eq 0) { return }
    if ($out[-1] -notmatch '^:([0-9]+)$') { return }
    $directive = [int]$Matches[1]
    $lines = @()
    if ($out.Count -gt 1) { $lines = $out[0..($out.Count - 2)] }

    # Error
    if ($directive -band 1) { return }
    # For --flag=value a file or directory name is completed after the '='.
    $path = $WordToComplete
    $pathPrefix = ''
    if ($WordToComplete -match '^(-[^=]*=)(.*)$') {
        $pathPrefix = $Matches[1]
        $path = $Matches[2]
    }
    if ($directive -band 16) {
        # FilterDirs
        Get-ChildItem -Directory -Path "$path*" -ErrorAction SilentlyContinue | ForEach-Object {
            $text = $pathPrefix + $_.Name
            [System.Management.Automation.CompletionResult]::new($text, $_.Name, 'ProviderContainer', $_.Name)
        }
        return
    }
    if ($directive -band 8) {
        # FilterFileExt: the candidates are extensions.
        Get-ChildItem -Path "$path*" -ErrorAction SilentlyContinue | Where-Object {
            $_.PSIsContainer -or $lines -contains $_.Extension.TrimStart('.')
        } | ForEach-Object {
            $text = $pathPrefix + $_.Name
            [System.Management.Automation.CompletionResult]::new($text, $_.Name, 'ProviderItem', $_.Name)
        }
        return
    }

    $results = @()
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $parts = $line -split "`t", 2
        $value = $parts[0]
        if (-not $value.StartsWith($WordToComplete)) { continue }
        $desc = $value
        if ($parts.Count -gt 1 -and $parts[1] -ne '') { $desc = $parts[1] }
        $text = $value
        # Without NoSpace the shell should move on to the next word.
        if (-not ($directive -band 2)) { $text = $value + ' ' }
        $results += [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $desc)
    }
    if ($results.Count -gt 0) { return $results }
    # NoFileComp: an empty answer keeps powershell from offering file names.
    if ($directive -band 4) { return '' }
}
)script";

// Replaces from left to right and resumes after the inserted text, so a replacement that contains
// the pattern is not replaced again and can't loop forever: "a" replaced by "aa" in "aba" gives
// "aabaa". what must not be empty, because an empty pattern is found at every position.
std::string replaceAll(std::string s, std::string_view what, std::string_view with) {
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
        s.replace(at, what.size(), with);
    }
    // s was taken by value, so callers can move one script through several replacements without
    // copying it each time.
    return s;
}

}  // namespace

// Picks the template for the shell and fills in its placeholders; nothing is run or written here,
// and the caller prints the result.
std::string completionScript(std::string_view shell, std::string_view prog, bool descriptions) {
    // Bash is also the fallback: a shell name that matches none of the tests below gets the bash
    // script, not an error.
    const char* text = kBash;
    if (shell == "zsh") {
        text = kZsh;
    } else if (shell == "fish") {
        text = kFish;
    } else if (shell == "powershell") {
        text = kPowershell;
    }
    // Shell function names: letters, digits and underscores only.
    std::string func(prog);
    // Works byte by byte: my-app becomes my_app, and a letter outside ASCII becomes one underscore
    // for each of its UTF-8 bytes. A leading digit does no harm, as the templates put an
    // underscore before @FUNC@. Two programs whose names differ only in such characters, like
    // my-app and my_app, share a function name.
    for (char& c : func) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    }
    // The program name goes in unchanged, since here it stands for the command to run and to
    // register, not for an identifier.
    std::string s = replaceAll(text, "@PROG@", prog);
    s = replaceAll(std::move(s), "@FUNC@", func);
    // Descriptions are switched off at the source: the script calls __completeNoDesc, which
    // answers with bare values. The names come from the constants in the header, so the script and
    // the request commands can't drift apart.
    s = replaceAll(std::move(s), "@REQUEST@", descriptions ? kCompleteRequest : kCompleteRequestNoDesc);
    // Only the bash template contains @DESC@, because it lays out the descriptions itself. In the
    // other three nothing matches and the text passes through unchanged.
    return replaceAll(std::move(s), "@DESC@", descriptions ? "true" : "false");
}

}  // namespace scribrel::cli
