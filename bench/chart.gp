# The ratios of bench/run as a bar chart: each tool's time (and, for the
# folder, its instruction count) divided by the expat floor's in the same run.
#   gnuplot -e "datafile='ratios.dat'; outfile='ratios.png'" bench/chart.gp
set terminal pngcairo size 900,420 font ",10" noenhanced
set output outfile
set title "Time and instructions relative to a bare expat pass (1 = expat floor; lower is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key top left horizontal
set ylabel "× expat floor"
set yrange [0:*]
set grid ytics
set xtics nomirror
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 linewidth 1.5 linecolor rgb "#555555"
plot datafile using 2:xtic(1) title columnheader(2) linecolor rgb "#1f77b4", \
     '' using 3 title columnheader(3) linecolor rgb "#ff7f0e", \
     '' using 4 title columnheader(4) linecolor rgb "#2ca02c", \
     '' using 5 title columnheader(5) linecolor rgb "#9a9a9a"
