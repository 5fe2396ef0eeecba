# The demo's plot: each mic's share and input level and the mix level over the room's time, with
# each talker's turns shaded in the colour of that talker's own mic.
#   gnuplot -e "data='plot.tsv'; turns='turns.tsv'; output='shares.png'" demo_plot.gp
set terminal pngcairo size 1200,800 font "sans,11"
set output output
set datafile separator "\t"
# The key beside the plots, just right of them, where the widest entry ("mic 1 input") fits.
set key at screen 0.85, graph 1 left top
set grid
set xlabel "time in the room (s)"
set xrange [0:*]
set autoscale xfixmax
set lmargin at screen 0.07
set rmargin at screen 0.84
set linetype 1 lc rgb "#1f77b4" lw 2
set linetype 2 lc rgb "#d62728" lw 2
set linetype 3 lc rgb "#2ca02c" lw 2
set linetype 4 lc rgb "#000000" lw 2
set multiplot layout 2,1 title "Three talkers in turns: corvane-render's report of the demo's room"
set ylabel "share of the mix"
set yrange [0:1.12]
plot turns using (($2+$3)/2):(0.56):(($3-$2)/2):(0.56):1 with boxxyerror lc variable \
         fillstyle transparent solid 0.12 noborder notitle, \
     turns using (($2+$3)/2):(1.07):(sprintf("talker %d", $1)) with labels notitle, \
     for [m=1:3] data using "time":sprintf("share%d", m) with lines lt m title sprintf("mic %d", m)
set ylabel "level (dB)"
set yrange [-80:0]
plot turns using (($2+$3)/2):(-40):(($3-$2)/2):(40):1 with boxxyerror lc variable \
         fillstyle transparent solid 0.12 noborder notitle, \
     for [m=1:3] data using "time":sprintf("level%d", m) with lines lt m lw 0.7 title sprintf("mic %d input", m), \
     data using "time":"mix" with lines lt 4 title "mix"
unset multiplot
