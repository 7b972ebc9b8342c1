# bash completion for kelvane: commands, options, and the values of the options that have a list.
_kelvane() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local commands="drivers devices describe scan watch install doc render batch"
    local command="" i
    local render_options="--rotate --mirror --scale --smooth --threshold --brightness --contrast --region --mode"
    for ((i = 1; i < cword; i++)); do
        case " $commands " in *" ${words[i]} "*) command=${words[i]}; break ;; esac
    done

    case $prev in
        --source) COMPREPLY=($(compgen -W "feeder duplex flatbed" -- "$cur")); return ;;
        --mode)
            if [[ $command == scan ]]; then
                COMPREPLY=($(compgen -W "lineart gray4 gray color" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "grey colour bilevel" -- "$cur"))
            fi
            return ;;
        --format | -f) COMPREPLY=($(compgen -W "png tiff pdf" -- "$cur")); return ;;
        --rotate) COMPREPLY=($(compgen -W "0 90 180 270" -- "$cur")); return ;;
        --threshold) COMPREPLY=($(compgen -W "fixed otsu sauvola" -- "$cur")); return ;;
        --list | -l) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --output-dir | -O) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --page-size) COMPREPLY=($(compgen -W "a4 letter" -- "$cur")); return ;;
        --driver | -d) COMPREPLY=($(compgen -W "$(kelvane drivers --names 2>/dev/null)" -- "$cur")); return ;;
        --driver-dir | --output | -o) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --resolution | -r | --sheets | -s | --area | --set | --model | -m | --device | --trace | --jobs | -j) return ;;
        --scale | --brightness | --contrast | --region | --shard | --page) return ;;
    esac

    case $command in
        "") COMPREPLY=($(compgen -W "$commands --help --version --driver-dir --trace" -- "$cur")) ;;
        drivers) COMPREPLY=($(compgen -W "--json --names --help" -- "$cur")) ;;
        devices) COMPREPLY=($(compgen -W "--json --help" -- "$cur")) ;;
        describe)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--json --no-choices --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(kelvane drivers --names 2>/dev/null)" -- "$cur"))
            fi ;;
        scan) COMPREPLY=($(compgen -W "--driver --model --device --source --mode --resolution --sheets --page-size --area
                                       --set --output --format --jobs --overwrite --quiet --help" -- "$cur")) ;;
        install) COMPREPLY=($(compgen -d -- "$cur")) ;;
        watch) COMPREPLY=($(compgen -W "--help" -- "$cur")) ;;
        # The document first, then what to do with it.
        doc) COMPREPLY=($(compgen -f -W "info pages tags delete move bookmarks export --json --overwrite --help" -- "$cur")) ;;
        render) COMPREPLY=($(compgen -f -W "--output --overwrite $render_options --help" -- "$cur")) ;;
        batch)
            if [[ " ${words[*]:1:cword-1} " == *" render "* || " ${words[*]:1:cword-1} " == *" export "* ]]; then
                COMPREPLY=($(compgen -W "--list --shard --output-dir --page $render_options --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "render export --help" -- "$cur"))
            fi ;;
    esac
}
complete -F _kelvane kelvane
